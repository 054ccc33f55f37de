#pragma once
// The whole score list in rank order, in memory: highest points first, ties in the order
// stored (by database id). Blocks of a few hundred entries keep an insertion cheap and a rank
// an index walk over the blocks, however long the list. Not synchronised: the owner locks.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace talo::server
{

struct StoredScore {
    std::int64_t id = 0;
    std::int32_t points = 0;
    std::string name; // Windows-1252 bytes
};

class Ranking
{
public:
    // Replaces the content; the scores may come in any order.
    void assign(std::vector<StoredScore> scores);
    // The 1-based rank the score got, or 0 when a score of that id is in the list already.
    std::int64_t insert(StoredScore score);
    // Takes the score of that id out; `points` finds it. False when it was not there.
    bool erase(std::int64_t id, std::int32_t points);
    std::int64_t size() const { return size_; }

    // Calls `visit` for each score from rank `first` on, at most `count` of them; ranks past the
    // end are simply not there.
    template <typename Visit>
    void forRange(std::int64_t first, std::int64_t count, Visit &&visit) const
    {
        if (first < 1 || count <= 0 || first > size_)
            return;
        std::int64_t skip = first - 1;
        std::int64_t left = std::min(count, size_ - skip);
        for (const auto &block : blocks_) {
            const auto n = static_cast<std::int64_t>(block.size());
            if (skip >= n) {
                skip -= n;
                continue;
            }
            for (auto i = static_cast<std::size_t>(skip); i < block.size() && left > 0; ++i, --left)
                visit(block[i]);
            skip = 0;
            if (left == 0)
                break;
        }
    }

private:
    std::vector<std::vector<StoredScore>> blocks_;
    std::int64_t size_ = 0;
};

} // namespace talo::server
