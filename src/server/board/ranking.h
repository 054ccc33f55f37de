#pragma once
// The whole score list in rank order, in memory: highest points first, ties in the order
// stored (by database id). A B-tree whose inner nodes count the scores below them, so that an
// insertion, a removal and finding any rank cost O(log n). The leaves hold the scores packed
// as bytes (points, id, name length and the name itself), about 23 bytes a score for the names
// players type. Not synchronised: the owner locks.

#include "server/db/stored_score.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talo::server
{

class Ranking
{
public:
    Ranking() = default;
    ~Ranking();
    Ranking(Ranking &&other) noexcept;
    Ranking &operator=(Ranking &&other) noexcept;
    Ranking(const Ranking &) = delete;
    Ranking &operator=(const Ranking &) = delete;

    // Replaces the content; the scores may come in any order.
    void assign(std::vector<StoredScore> scores);
    // Adds scores in any order, a score already listed (same id and points) once. A large
    // piece is merged in one pass over the list, freeing the old leaves as it goes, so a load
    // in pieces never holds the list twice.
    void absorb(std::vector<StoredScore> scores);
    // The 1-based rank the score got, or 0 when a score of that id is in the list already.
    std::int64_t insert(StoredScore score);
    // Removes the score of that id and points; false when it is not listed.
    bool erase(std::int64_t id, std::int32_t points);
    std::int64_t size() const { return size_; }
    // Bytes of memory the list holds (leaves and inner nodes, without the allocator's own).
    std::size_t bytes() const;

    // Calls `visit` for each score from rank `first` on, at most `count` of them; ranks past the
    // end are simply not there. The score visited is valid only during the call.
    template <typename Visit>
    void forRange(std::int64_t first, std::int64_t count, Visit &&visit) const
    {
        visitRange(first, count, &visit, [](void *v, const StoredScore &s) {
            (*static_cast<Visit *>(v))(s);
        });
    }

    // The packed scores in rank order, leaf by leaf: `visit(bytes, length, scores)`. The format
    // is the leaves' own, so a snapshot of it is read back without decoding a score twice.
    template <typename Visit>
    void forPacked(Visit &&visit) const
    {
        visitPacked(&visit, [](void *v, const char *bytes, std::size_t length, std::uint32_t n) {
            (*static_cast<Visit *>(v))(bytes, length, n);
        });
    }
    // How many listed scores have an id above `id`.
    std::int64_t countIdsAbove(std::int64_t id) const;

    // A leaf in a stream of packed scores: this frame (native byte order), then its bytes as
    // forPacked gives them.
    struct LeafFrame {
        std::uint32_t bytes = 0;
        std::uint32_t count = 0;
    };

    struct Leaf;
    struct Inner;

    // A leaf cut from a stream of framed leaves and not yet checked: its frame and bytes as
    // they came.
    class LooseLeaf
    {
    public:
        LooseLeaf(LooseLeaf &&other) noexcept;
        LooseLeaf &operator=(LooseLeaf &&other) noexcept;
        ~LooseLeaf();
        LeafFrame frame() const;
        const char *bytes() const;

    private:
        friend class Ranking;
        explicit LooseLeaf(std::unique_ptr<Leaf> leaf);
        std::unique_ptr<Leaf> leaf_;
    };

    // Cuts a stream of framed leaves, fed in pieces of any size (a frame or a score may span
    // two), into leaves: each leaf's bytes are copied once, into the leaf that keeps them.
    class LeafCutter
    {
    public:
        LeafCutter();
        ~LeafCutter();
        LeafCutter(const LeafCutter &) = delete;
        LeafCutter &operator=(const LeafCutter &) = delete;
        // Appends the leaves completed to `out`; false once a frame announces no leaf there
        // can be.
        bool feed(const char *bytes, std::size_t length, std::vector<LooseLeaf> &out);
        // Whether a frame or a leaf was begun and not completed.
        bool midway() const;

    private:
        struct State;
        std::unique_ptr<State> state_;
    };

    // Builds a ranking from leaves in rank order, checked as they come; the tree is put on top
    // at the end. Refuses anything that is not packed scores strictly in rank order. Cutting
    // and building may run on two threads, or on one through `feed`.
    class PackedReader
    {
    public:
        PackedReader();
        ~PackedReader();
        PackedReader(const PackedReader &) = delete;
        PackedReader &operator=(const PackedReader &) = delete;
        // False once the bytes so far are not framed leaves of scores in rank order.
        bool feed(const char *bytes, std::size_t length);
        // False once the leaves so far are not scores in rank order.
        bool take(LooseLeaf leaf);
        // The ranking, when exactly `count` scores came and no partial leaf is left over (of
        // what `feed` cut).
        bool finish(std::int64_t count, Ranking &into);

    private:
        struct State;
        std::unique_ptr<State> state_;
        LeafCutter cutter_;
        std::vector<LooseLeaf> cut_;
    };

private:
    void visitRange(std::int64_t first,
        std::int64_t count,
        void *context,
        void (*visit)(void *, const StoredScore &)) const;
    void visitPacked(
        void *context, void (*visit)(void *, const char *, std::size_t, std::uint32_t)) const;
    void clear();

    void *root_ = nullptr; // a Leaf when height_ is 0, else an Inner
    int height_ = 0;
    std::int64_t size_ = 0;
};

} // namespace talo::server
