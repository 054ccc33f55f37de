#include "server/board/ranking.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace talo::server
{

namespace ranking_detail
{

// A leaf of about a page: a deep page skips at most a few hundred packed scores in it, and an
// insertion moves at most a page of bytes.
constexpr std::uint32_t kLeafBytes = 4000;
// A loaded leaf is cut to its size but filled short of a full one: its first insertion then
// grows it, and only a later one splits it.
constexpr std::uint32_t kBuiltLeafBytes = kLeafBytes * 15 / 16;
constexpr int kFan = 64;
constexpr int kMaxHeight = 12; // 64^12 leaves: more than any memory holds

struct Key {
    std::int32_t points = 0;
    std::int64_t id = 0;
};

bool before(const Key &a, const Key &b)
{
    return a.points != b.points ? a.points > b.points : a.id < b.id;
}

bool same(const Key &a, const Key &b)
{
    return a.points == b.points && a.id == b.id;
}

// Ids are positive in both databases, but an operator may store any integer: zigzag keeps a
// negative one short and correct.
std::uint64_t zigzag(std::int64_t v)
{
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

std::int64_t unzigzag(std::uint64_t u)
{
    return static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
}

std::size_t varintSize(std::uint64_t v)
{
    std::size_t n = 1;
    for (; v >= 0x80; v >>= 7)
        ++n;
    return n;
}

char *putVarint(char *p, std::uint64_t v)
{
    for (; v >= 0x80; v >>= 7)
        *p++ = static_cast<char>(v | 0x80);
    *p++ = static_cast<char>(v);
    return p;
}

std::uint64_t getVarint(const char *&p)
{
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<unsigned char>(*p++);
        v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (b < 0x80)
            return v;
    }
}

// A packed score: points (4 bytes), zigzag id and name length as varints, the name's bytes.
std::size_t recordSize(const StoredScore &s)
{
    return 4 + varintSize(zigzag(s.id)) + varintSize(s.name.size()) + s.name.size();
}

char *encode(char *p, const StoredScore &s)
{
    std::memcpy(p, &s.points, 4);
    p = putVarint(p + 4, zigzag(s.id));
    p = putVarint(p, s.name.size());
    std::memcpy(p, s.name.data(), s.name.size());
    return p + s.name.size();
}

Key keyAt(const char *p)
{
    Key k;
    std::memcpy(&k.points, p, 4);
    p += 4;
    k.id = unzigzag(getVarint(p));
    return k;
}

const char *skipRecord(const char *p)
{
    p += 4;
    getVarint(p);
    const auto length = getVarint(p);
    return p + length;
}

const char *decode(const char *p, StoredScore &out)
{
    std::memcpy(&out.points, p, 4);
    p += 4;
    out.id = unzigzag(getVarint(p));
    const auto length = getVarint(p);
    out.name.assign(p, length);
    return p + length;
}

// Reads a varint of at most 10 bytes that ends before `end`; false when it does not.
bool getVarintChecked(const char *&p, const char *end, std::uint64_t &v)
{
    v = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const auto b = static_cast<unsigned char>(*p++);
        v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if (b < 0x80)
            return true;
    }
    return false;
}

} // namespace ranking_detail

using namespace ranking_detail;

struct Ranking::Leaf {
    std::unique_ptr<char[]> data;
    std::uint32_t used = 0;
    std::uint32_t cap = 0;
    std::uint32_t count = 0;
};

// One slot more than the fan-out: a node takes the new child first and splits after.
struct Ranking::Inner {
    int n = 0;
    std::array<void *, kFan + 1> child{};
    std::array<std::int64_t, kFan + 1> count{};
    std::array<Key, kFan + 1> last{}; // the last-ranked score below each child
};

namespace
{

using Leaf = Ranking::Leaf;
using Inner = Ranking::Inner;

// The inner nodes from the root down to a leaf, with the child taken at each.
struct Path {
    std::array<std::pair<Inner *, int>, kMaxHeight> at;
    int depth = 0;
};

void freeTree(void *node, int height)
{
    if (!node)
        return;
    if (height == 0) {
        delete static_cast<Leaf *>(node);
        return;
    }
    auto *in = static_cast<Inner *>(node);
    for (int i = 0; i < in->n; ++i)
        freeTree(in->child[i], height - 1);
    delete in;
}

void collectLeaves(void *node, int height, std::vector<Leaf *> &out)
{
    if (!node)
        return;
    if (height == 0) {
        out.push_back(static_cast<Leaf *>(node));
        return;
    }
    auto *in = static_cast<Inner *>(node);
    for (int i = 0; i < in->n; ++i)
        collectLeaves(in->child[i], height - 1, out);
    delete in;
}

std::size_t treeBytes(const void *node, int height)
{
    if (!node)
        return 0;
    if (height == 0)
        return sizeof(Leaf) + static_cast<const Leaf *>(node)->cap;
    const auto *in = static_cast<const Inner *>(node);
    std::size_t sum = sizeof(Inner);
    for (int i = 0; i < in->n; ++i)
        sum += treeBytes(in->child[i], height - 1);
    return sum;
}

// The first child that may hold `key`: the first whose last score does not rank before it.
int childFor(const Inner &in, const Key &key)
{
    int lo = 0, hi = in.n - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (before(in.last[mid], key))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

Key lastKey(const Leaf &leaf)
{
    const char *p = leaf.data.get();
    for (std::uint32_t i = 1; i < leaf.count; ++i)
        p = skipRecord(p);
    return keyAt(p);
}

// The last score of the child at path[depth - 1] changed to `key`: so did its ancestors' while
// it is their last child.
void updateLast(Path &path, int depth, const Key &key)
{
    for (int d = depth - 1; d >= 0; --d) {
        auto [in, i] = path.at[d];
        in->last[i] = key;
        if (i != in->n - 1)
            break;
    }
}

std::unique_ptr<char[]> buffer(std::size_t size)
{
    return std::make_unique_for_overwrite<char[]>(size);
}

// Appends packed scores in rank order into full leaves, then puts the inner levels on top.
class Builder
{
public:
    Builder() { scratch_.reserve(kLeafBytes); }

    void add(const char *record, std::size_t length)
    {
        if (count_ > 0 && scratch_.size() + length > kBuiltLeafBytes)
            flush();
        last_ = keyAt(record);
        scratch_.insert(scratch_.end(), record, record + length);
        ++count_;
    }
    void add(const StoredScore &s)
    {
        char packed[32];
        const std::size_t length = recordSize(s);
        if (length <= sizeof packed) {
            encode(packed, s);
            add(packed, length);
            return;
        }
        auto big = buffer(length);
        encode(big.get(), s);
        add(big.get(), length);
    }

    // A whole leaf, in rank order after everything added so far.
    void addLeaf(Leaf *leaf, const Key &last)
    {
        if (count_ > 0)
            flush();
        level_.push_back({leaf, leaf->count, last});
    }

    void finish(void *&root, int &height, std::int64_t &size)
    {
        if (count_ > 0)
            flush();
        size = 0;
        for (const auto &e : level_)
            size += e.count;
        height = 0;
        root = nullptr;
        if (level_.empty())
            return;
        while (level_.size() > 1) {
            std::vector<Entry> up;
            up.reserve(level_.size() / kFan + 1);
            for (std::size_t at = 0; at < level_.size(); at += kFan) {
                auto *in = new Inner;
                Entry e{in, 0, {}};
                for (std::size_t j = at; j < std::min(level_.size(), at + kFan); ++j) {
                    in->child[in->n] = level_[j].node;
                    in->count[in->n] = level_[j].count;
                    in->last[in->n] = level_[j].last;
                    ++in->n;
                    e.count += level_[j].count;
                    e.last = level_[j].last;
                }
                up.push_back(e);
            }
            level_.swap(up);
            ++height;
        }
        root = level_.front().node;
    }

private:
    struct Entry {
        void *node;
        std::int64_t count;
        Key last;
    };

    void flush()
    {
        auto *leaf = new Leaf;
        leaf->used = leaf->cap = static_cast<std::uint32_t>(scratch_.size());
        leaf->count = count_;
        leaf->data = buffer(scratch_.size());
        std::memcpy(leaf->data.get(), scratch_.data(), scratch_.size());
        level_.push_back({leaf, count_, last_});
        scratch_.clear();
        count_ = 0;
    }

    std::vector<char> scratch_;
    std::uint32_t count_ = 0;
    Key last_;
    std::vector<Entry> level_;
};

void sortUnique(std::vector<StoredScore> &scores)
{
    const auto keyOf = [](const StoredScore &s) {
        return Key{s.points, s.id};
    };
    std::sort(scores.begin(), scores.end(), [&](const StoredScore &a, const StoredScore &b) {
        return before(keyOf(a), keyOf(b));
    });
    scores.erase(std::unique(scores.begin(),
                     scores.end(),
                     [&](const StoredScore &a, const StoredScore &b) {
                         return same(keyOf(a), keyOf(b));
                     }),
        scores.end());
}

} // namespace

Ranking::~Ranking()
{
    clear();
}

Ranking::Ranking(Ranking &&other) noexcept
    : root_(std::exchange(other.root_, nullptr))
    , height_(std::exchange(other.height_, 0))
    , size_(std::exchange(other.size_, 0))
{
}

Ranking &Ranking::operator=(Ranking &&other) noexcept
{
    if (this != &other) {
        clear();
        root_ = std::exchange(other.root_, nullptr);
        height_ = std::exchange(other.height_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void Ranking::clear()
{
    freeTree(root_, height_);
    root_ = nullptr;
    height_ = 0;
    size_ = 0;
}

std::size_t Ranking::bytes() const
{
    return treeBytes(root_, height_);
}

void Ranking::assign(std::vector<StoredScore> scores)
{
    clear();
    absorb(std::move(scores));
}

void Ranking::absorb(std::vector<StoredScore> scores)
{
    sortUnique(scores);
    // A few scores go in one by one; more are cheaper in one pass over the whole list.
    if (static_cast<std::int64_t>(scores.size()) < size_ / 32) {
        for (auto &s : scores)
            insert(std::move(s));
        return;
    }
    std::vector<Leaf *> leaves;
    collectLeaves(root_, height_, leaves);
    root_ = nullptr;
    height_ = 0;
    Builder out;
    auto next = scores.begin();
    for (Leaf *leaf : leaves) {
        const char *p = leaf->data.get();
        for (std::uint32_t i = 0; i < leaf->count; ++i) {
            const Key k = keyAt(p);
            for (; next != scores.end() && before({next->points, next->id}, k); ++next)
                out.add(*next);
            if (next != scores.end() && same({next->points, next->id}, k))
                ++next;
            const char *end = skipRecord(p);
            out.add(p, static_cast<std::size_t>(end - p));
            p = end;
        }
        delete leaf;
    }
    for (; next != scores.end(); ++next)
        out.add(*next);
    out.finish(root_, height_, size_);
}

std::int64_t Ranking::insert(StoredScore score)
{
    const Key key{score.points, score.id};
    if (!root_) {
        Builder b;
        b.add(score);
        b.finish(root_, height_, size_);
        return 1;
    }
    Path path;
    std::int64_t rank = 1;
    void *node = root_;
    for (int h = height_; h > 0; --h) {
        auto *in = static_cast<Inner *>(node);
        const int i = childFor(*in, key);
        for (int j = 0; j < i; ++j)
            rank += in->count[j];
        path.at[path.depth++] = {in, i};
        node = in->child[i];
    }
    auto *leaf = static_cast<Leaf *>(node);
    const char *begin = leaf->data.get();
    const char *p = begin;
    const char *end = begin + leaf->used;
    std::uint32_t pos = 0;
    for (; p < end; p = skipRecord(p), ++pos) {
        const Key k = keyAt(p);
        if (!before(k, key)) {
            if (same(k, key))
                return 0;
            break;
        }
    }
    rank += pos;

    const std::size_t offset = static_cast<std::size_t>(p - begin);
    const std::size_t length = recordSize(score);
    if (leaf->used + length > leaf->cap) {
        const auto cap =
            static_cast<std::uint32_t>(std::max<std::size_t>(kLeafBytes, leaf->used + length));
        auto grown = buffer(cap);
        std::memcpy(grown.get(), leaf->data.get(), leaf->used);
        leaf->data = std::move(grown);
        leaf->cap = cap;
    }
    char *data = leaf->data.get();
    std::memmove(data + offset + length, data + offset, leaf->used - offset);
    encode(data + offset, score);
    leaf->used += static_cast<std::uint32_t>(length);
    ++leaf->count;
    ++size_;
    for (int d = 0; d < path.depth; ++d)
        ++path.at[d].first->count[path.at[d].second];
    if (pos + 1 == leaf->count)
        updateLast(path, path.depth, key);
    if (leaf->used <= kLeafBytes || leaf->count < 2)
        return rank;

    // Split the leaf at the record nearest its middle, both halves keeping at least one.
    const char *q = data;
    std::uint32_t leftCount = 0;
    Key leftLast;
    while (leftCount == 0
        || (leftCount + 1 < leaf->count && static_cast<std::uint32_t>(q - data) < leaf->used / 2)) {
        leftLast = keyAt(q);
        q = skipRecord(q);
        ++leftCount;
    }
    const auto leftBytes = static_cast<std::uint32_t>(q - data);
    auto *right = new Leaf;
    right->used = leaf->used - leftBytes;
    right->cap = std::max(kLeafBytes, right->used);
    right->count = leaf->count - leftCount;
    right->data = buffer(right->cap);
    std::memcpy(right->data.get(), q, right->used);
    leaf->used = leftBytes;
    leaf->count = leftCount;

    // Hang the new right node beside its left one, splitting full inner nodes upwards.
    void *leftNode = leaf;
    void *rightNode = right;
    std::int64_t leftN = leaf->count, rightN = right->count;
    Key rightLast = lastKey(*right);
    for (int d = path.depth - 1;; --d) {
        if (d < 0) {
            auto *top = new Inner;
            top->n = 2;
            top->child[0] = leftNode;
            top->child[1] = rightNode;
            top->count[0] = leftN;
            top->count[1] = rightN;
            top->last[0] = leftLast;
            top->last[1] = rightLast;
            root_ = top;
            ++height_;
            break;
        }
        auto [in, i] = path.at[d];
        for (int j = in->n; j > i + 1; --j) {
            in->child[j] = in->child[j - 1];
            in->count[j] = in->count[j - 1];
            in->last[j] = in->last[j - 1];
        }
        in->child[i] = leftNode;
        in->count[i] = leftN;
        in->last[i] = leftLast;
        in->child[i + 1] = rightNode;
        in->count[i + 1] = rightN;
        in->last[i + 1] = rightLast;
        ++in->n;
        if (in->n <= kFan)
            break;
        auto *upper = new Inner;
        const int half = in->n / 2;
        upper->n = in->n - half;
        std::int64_t upperN = 0;
        for (int j = 0; j < upper->n; ++j) {
            upper->child[j] = in->child[half + j];
            upper->count[j] = in->count[half + j];
            upper->last[j] = in->last[half + j];
            upperN += upper->count[j];
        }
        in->n = half;
        std::int64_t lowerN = 0;
        for (int j = 0; j < half; ++j)
            lowerN += in->count[j];
        leftNode = in;
        rightNode = upper;
        leftN = lowerN;
        rightN = upperN;
        leftLast = in->last[half - 1];
        rightLast = upper->last[upper->n - 1];
    }
    return rank;
}

bool Ranking::erase(std::int64_t id, std::int32_t points)
{
    const Key key{points, id};
    if (!root_)
        return false;
    Path path;
    void *node = root_;
    for (int h = height_; h > 0; --h) {
        auto *in = static_cast<Inner *>(node);
        const int i = childFor(*in, key);
        path.at[path.depth++] = {in, i};
        node = in->child[i];
    }
    auto *leaf = static_cast<Leaf *>(node);
    char *data = leaf->data.get();
    const char *p = data;
    const char *end = data + leaf->used;
    std::uint32_t pos = 0;
    for (; p < end; p = skipRecord(p), ++pos) {
        const Key k = keyAt(p);
        if (same(k, key))
            break;
        if (!before(k, key))
            return false;
    }
    if (p >= end)
        return false;
    const auto offset = static_cast<std::size_t>(p - data);
    const auto length = static_cast<std::size_t>(skipRecord(p) - p);
    std::memmove(data + offset, data + offset + length, leaf->used - offset - length);
    leaf->used -= static_cast<std::uint32_t>(length);
    --leaf->count;
    --size_;
    for (int d = 0; d < path.depth; ++d)
        --path.at[d].first->count[path.at[d].second];

    if (leaf->count > 0) {
        if (pos == leaf->count)
            updateLast(path, path.depth, lastKey(*leaf));
        return true;
    }
    // The leaf is empty: take it out, and every inner node it leaves empty.
    delete leaf;
    int d = path.depth - 1;
    for (; d >= 0; --d) {
        auto [in, i] = path.at[d];
        for (int j = i; j + 1 < in->n; ++j) {
            in->child[j] = in->child[j + 1];
            in->count[j] = in->count[j + 1];
            in->last[j] = in->last[j + 1];
        }
        --in->n;
        if (in->n > 0) {
            if (i == in->n)
                updateLast(path, d, in->last[in->n - 1]);
            break;
        }
        delete in;
    }
    if (d < 0) {
        root_ = nullptr;
        height_ = 0;
        return true;
    }
    // A root with one child hands the tree to that child.
    while (height_ > 0 && static_cast<Inner *>(root_)->n == 1) {
        auto *top = static_cast<Inner *>(root_);
        root_ = top->child[0];
        delete top;
        --height_;
    }
    return true;
}

void Ranking::visitPacked(
    void *context, void (*visit)(void *, const char *, std::size_t, std::uint32_t)) const
{
    const auto walk = [&](auto &self, const void *node, int height) -> void {
        if (!node)
            return;
        if (height == 0) {
            const auto *leaf = static_cast<const Leaf *>(node);
            visit(context, leaf->data.get(), leaf->used, leaf->count);
            return;
        }
        const auto *in = static_cast<const Inner *>(node);
        for (int i = 0; i < in->n; ++i)
            self(self, in->child[i], height - 1);
    };
    walk(walk, root_, height_);
}

std::int64_t Ranking::countIdsAbove(std::int64_t id) const
{
    std::int64_t n = 0;
    forPacked([&](const char *p, std::size_t, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i, p = skipRecord(p))
            n += keyAt(p).id > id;
    });
    return n;
}

namespace
{

// glibc grows a thread's heap a page at a time, an mprotect and a page fault for each, which at
// millions of leaves costs more than reading them. Before each run of leaves one block of the
// run's size is taken and given back, so that the heap grows once for the run, in huge pages
// where the kernel gives them; the leaves are then cut from that memory. Any other allocator
// merely sees a block come and go.
constexpr std::size_t kHeapRun = std::size_t{8} << 20;

void growHeap()
{
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    void *p = std::malloc(kHeapRun);
    if (!p)
        return;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto begin = (at + kHuge - 1) & ~(kHuge - 1);
    const auto end = (at + kHeapRun) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
    std::free(p);
}

// Whether the leaf's bytes are exactly its count of packed scores, strictly in rank order and
// after `previous` (when `any`); its last key in `previous`.
bool checkLeaf(const Leaf &leaf, Key &previous, bool any)
{
    const char *p = leaf.data.get();
    const char *end = p + leaf.used;
    for (std::uint32_t i = 0; i < leaf.count; ++i) {
        if (end - p < 6)
            return false;
        Key k;
        std::memcpy(&k.points, p, 4);
        p += 4;
        std::uint64_t id = 0, nameLength = 0;
        if (!getVarintChecked(p, end, id) || !getVarintChecked(p, end, nameLength)
            || nameLength > static_cast<std::uint64_t>(end - p))
            return false;
        p += nameLength;
        k.id = unzigzag(id);
        if (any && !before(previous, k))
            return false;
        previous = k;
        any = true;
    }
    return p == end;
}

} // namespace

Ranking::LooseLeaf::LooseLeaf(std::unique_ptr<Leaf> leaf)
    : leaf_(std::move(leaf))
{
}
Ranking::LooseLeaf::LooseLeaf(LooseLeaf &&other) noexcept = default;
Ranking::LooseLeaf &Ranking::LooseLeaf::operator=(LooseLeaf &&other) noexcept = default;
Ranking::LooseLeaf::~LooseLeaf() = default;

Ranking::LeafFrame Ranking::LooseLeaf::frame() const
{
    return {leaf_->used, leaf_->count};
}

const char *Ranking::LooseLeaf::bytes() const
{
    return leaf_->data.get();
}

struct Ranking::LeafCutter::State {
    std::array<char, sizeof(LeafFrame)> frame{};
    std::size_t frameHave = 0;
    std::unique_ptr<Leaf> leaf; // being filled
    std::uint32_t filled = 0;
    std::size_t grown = 0; // bytes of leaves the heap was grown for and not yet taken

    // Starts the leaf the frame announces; false when no leaf can be that.
    bool begin()
    {
        LeafFrame f;
        std::memcpy(&f, frame.data(), sizeof f);
        frameHave = 0;
        // A score takes at least 6 bytes; a leaf holds one score of any size or many small.
        constexpr std::uint32_t kMaxBytes = std::uint32_t{1} << 30;
        if (f.count == 0 || f.bytes / 6 < f.count || f.bytes > kMaxBytes)
            return false;
        if (grown < f.bytes + sizeof(Leaf)) {
            growHeap();
            grown = kHeapRun;
        }
        grown -= std::min<std::size_t>(grown, f.bytes + sizeof(Leaf));
        leaf = std::make_unique<Leaf>();
        leaf->data = buffer(f.bytes);
        leaf->used = leaf->cap = f.bytes;
        leaf->count = f.count;
        filled = 0;
        return true;
    }
};

Ranking::LeafCutter::LeafCutter()
    : state_(std::make_unique<State>())
{
}

Ranking::LeafCutter::~LeafCutter() = default;

bool Ranking::LeafCutter::feed(const char *bytes, std::size_t length, std::vector<LooseLeaf> &out)
{
    State &s = *state_;
    const char *p = bytes;
    const char *end = bytes + length;
    while (p < end) {
        if (!s.leaf) {
            const std::size_t n = std::min<std::size_t>(
                s.frame.size() - s.frameHave, static_cast<std::size_t>(end - p));
            std::memcpy(s.frame.data() + s.frameHave, p, n);
            s.frameHave += n;
            p += n;
            if (s.frameHave < s.frame.size())
                break;
            if (!s.begin())
                return false;
            continue;
        }
        const std::size_t n =
            std::min<std::size_t>(s.leaf->used - s.filled, static_cast<std::size_t>(end - p));
        std::memcpy(s.leaf->data.get() + s.filled, p, n);
        s.filled += static_cast<std::uint32_t>(n);
        p += n;
        if (s.filled == s.leaf->used)
            out.push_back(LooseLeaf(std::move(s.leaf)));
    }
    return true;
}

bool Ranking::LeafCutter::midway() const
{
    return state_->leaf || state_->frameHave > 0;
}

struct Ranking::PackedReader::State {
    Builder out;
    std::int64_t count = 0;
    Key previous;
    bool bad = false;
    bool finished = false;

    // The leaves built so far belong to the builder until a ranking takes them.
    ~State()
    {
        if (!finished) {
            Ranking discard;
            out.finish(discard.root_, discard.height_, discard.size_);
        }
    }
};

Ranking::PackedReader::PackedReader()
    : state_(std::make_unique<State>())
{
}

Ranking::PackedReader::~PackedReader() = default;

bool Ranking::PackedReader::take(LooseLeaf leaf)
{
    State &s = *state_;
    if (s.bad || !checkLeaf(*leaf.leaf_, s.previous, s.count > 0)) {
        s.bad = true;
        return false;
    }
    s.count += leaf.leaf_->count;
    s.out.addLeaf(leaf.leaf_.release(), s.previous);
    return true;
}

bool Ranking::PackedReader::feed(const char *bytes, std::size_t length)
{
    if (state_->bad)
        return false;
    cut_.clear();
    state_->bad = !cutter_.feed(bytes, length, cut_);
    for (auto &leaf : cut_)
        if (!take(std::move(leaf)))
            break;
    cut_.clear();
    return !state_->bad;
}

bool Ranking::PackedReader::finish(std::int64_t count, Ranking &into)
{
    State &s = *state_;
    into.clear();
    s.out.finish(into.root_, into.height_, into.size_);
    s.finished = true;
    if (s.bad || cutter_.midway() || s.count != count) {
        into.clear();
        return false;
    }
    return true;
}

void Ranking::visitRange(std::int64_t first,
    std::int64_t count,
    void *context,
    void (*visit)(void *, const StoredScore &)) const
{
    if (first < 1 || count <= 0 || first > size_)
        return;
    std::int64_t skip = first - 1;
    std::int64_t left = std::min(count, size_ - skip);
    Path path;
    void *node = root_;
    for (int h = height_; h > 0; --h) {
        auto *in = static_cast<Inner *>(node);
        int i = 0;
        while (skip >= in->count[i]) {
            skip -= in->count[i];
            ++i;
        }
        path.at[path.depth++] = {in, i};
        node = in->child[i];
    }
    const auto *leaf = static_cast<const Leaf *>(node);
    const char *p = leaf->data.get();
    for (std::int64_t k = 0; k < skip; ++k)
        p = skipRecord(p);
    StoredScore current;
    for (;;) {
        const char *end = leaf->data.get() + leaf->used;
        for (; p < end && left > 0; --left) {
            p = decode(p, current);
            visit(context, current);
        }
        if (left == 0)
            return;
        // On to the next leaf: up to the first ancestor with a child further right, then down
        // its leftmost side.
        int d = path.depth;
        while (d > 0 && path.at[d - 1].second + 1 >= path.at[d - 1].first->n)
            --d;
        if (d == 0)
            return;
        ++path.at[d - 1].second;
        node = path.at[d - 1].first->child[path.at[d - 1].second];
        for (; d < path.depth; ++d) {
            path.at[d] = {static_cast<Inner *>(node), 0};
            node = static_cast<Inner *>(node)->child[0];
        }
        leaf = static_cast<const Leaf *>(node);
        p = leaf->data.get();
    }
}

} // namespace talo::server
