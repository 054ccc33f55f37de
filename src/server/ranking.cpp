/*
 * Keeps scores sorted across a list of sorted blocks, so that an insertion shifts entries within
 * one block only. insert() and erase() find the block by binary search on each block's last score,
 * then the place inside it by a second one. Both rely on no block ever being empty, and both keep
 * size_ in step with the blocks.
 */
#include "server/ranking.h"

#include <algorithm>

namespace talo::server
{

namespace
{

constexpr std::size_t kBlock = 512;

bool ranksBefore(const StoredScore &a, const StoredScore &b)
{
    return a.points != b.points ? a.points > b.points : a.id < b.id;
}

} // namespace

void Ranking::assign(std::vector<StoredScore> scores)
{
    // Sorting first puts exact repeats (same points and id) side by side, and unique compares
    // neighbours only.
    std::sort(scores.begin(), scores.end(), ranksBefore);
    scores.erase(std::unique(scores.begin(),
                     scores.end(),
                     [](const StoredScore &a, const StoredScore &b) {
                         return a.id == b.id;
                     }),
        scores.end());
    blocks_.clear();
    size_ = static_cast<std::int64_t>(scores.size());
    for (std::size_t at = 0; at < scores.size(); at += kBlock) {
        const std::size_t end = std::min(scores.size(), at + kBlock);
        blocks_.emplace_back(std::make_move_iterator(scores.begin() + static_cast<long>(at)),
            std::make_move_iterator(scores.begin() + static_cast<long>(end)));
    }
}

std::int64_t Ranking::insert(StoredScore score)
{
    if (blocks_.empty()) {
        blocks_.emplace_back().push_back(std::move(score));
        size_ = 1;
        return 1;
    }
    // The first block whose last score ranks after the new one takes it; else the last block.
    auto block = std::partition_point(blocks_.begin(), blocks_.end(), [&](const auto &b) {
        return ranksBefore(b.back(), score);
    });
    // The score ranks after everything listed, so it goes to the end of the last block.
    if (block == blocks_.end())
        --block;
    auto at = std::lower_bound(block->begin(), block->end(), score, ranksBefore);
    if (at != block->end() && at->id == score.id)
        return 0;

    // One plus the entries ahead: after blocks of 512 and 600, index 3 gives 1 + 1112 + 3 = 1116.
    // It is worked out before the insertion, which may invalidate `at`.
    std::int64_t rank = 1;
    for (auto b = blocks_.begin(); b != block; ++b)
        rank += static_cast<std::int64_t>(b->size());
    rank += at - block->begin();

    block->insert(at, std::move(score));
    ++size_;
    // A block reaching 1024 entries is split into two of 512. Inserting the upper half may
    // invalidate `block`, so nothing uses it afterwards.
    if (block->size() >= 2 * kBlock) {
        std::vector<StoredScore> upper(std::make_move_iterator(block->begin() + kBlock),
            std::make_move_iterator(block->end()));
        block->resize(kBlock);
        blocks_.insert(block + 1, std::move(upper));
    }
    return rank;
}

bool Ranking::erase(std::int64_t id, std::int32_t points)
{
    // The order looks at points and id only, so the key needs no name.
    const StoredScore key{id, points, {}};
    auto block = std::partition_point(blocks_.begin(), blocks_.end(), [&](const auto &b) {
        return ranksBefore(b.back(), key);
    });
    if (block == blocks_.end())
        return false;
    const auto at = std::lower_bound(block->begin(), block->end(), key, ranksBefore);
    if (at == block->end() || at->id != id || at->points != points)
        return false;
    block->erase(at);
    --size_;
    // An empty block must go: the searches call back() on the blocks.
    if (block->empty())
        blocks_.erase(block);
    return true;
}

} // namespace talo::server
