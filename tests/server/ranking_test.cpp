#include "server/ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace talo::server
{
namespace
{

std::vector<std::int64_t> idsOf(const Ranking &r, std::int64_t first, std::int64_t count)
{
    std::vector<std::int64_t> out;
    r.forRange(first, count, [&](const StoredScore &s) {
        out.push_back(s.id);
    });
    return out;
}

// Scores arriving in any order (and some twice, as a notification may repeat a score just
// stored here) rank like the database's ORDER BY points DESC, id.
TEST(Ranking, MatchesTheDatabaseOrderWhateverTheArrival)
{
    std::mt19937 random(7);
    std::vector<StoredScore> all;
    for (std::int64_t id = 1; id <= 5000; ++id)
        all.push_back({id, static_cast<std::int32_t>(random() % 300), "n" + std::to_string(id)});
    std::vector<StoredScore> shuffled = all;
    std::shuffle(shuffled.begin(), shuffled.end(), random);

    Ranking r;
    r.assign({shuffled.begin(), shuffled.begin() + 1000});
    std::int64_t inserted = 0;
    for (std::size_t i = 1000; i < shuffled.size(); ++i) {
        const std::int64_t rank = r.insert(shuffled[i]);
        ASSERT_GE(rank, 1);
        ASSERT_LE(rank, r.size());
        ++inserted;
        if (i % 7 == 0) {
            EXPECT_EQ(r.insert(shuffled[i / 2]), 0) << "score " << shuffled[i / 2].id << " twice";
        }
    }
    EXPECT_EQ(inserted, 4000);
    ASSERT_EQ(r.size(), 5000);

    std::sort(all.begin(), all.end(), [](const StoredScore &a, const StoredScore &b) {
        return a.points != b.points ? a.points > b.points : a.id < b.id;
    });
    std::vector<std::int64_t> expected;
    for (const auto &s : all)
        expected.push_back(s.id);
    EXPECT_EQ(idsOf(r, 1, 5000), expected);
    EXPECT_EQ(idsOf(r, 1234, 10),
        std::vector<std::int64_t>(expected.begin() + 1233, expected.begin() + 1243));
}

// The rank an insertion reports is where the score then stands.
TEST(Ranking, InsertReportsTheRank)
{
    Ranking r;
    EXPECT_EQ(r.insert({1, 50, "A"}), 1);
    EXPECT_EQ(r.insert({2, 70, "B"}), 1);
    EXPECT_EQ(r.insert({3, 50, "C"}), 3); // a tie goes after the earlier one
    EXPECT_EQ(r.insert({4, 10, "D"}), 4);
    EXPECT_EQ(idsOf(r, 1, 10), (std::vector<std::int64_t>{2, 1, 3, 4}));
}

// Ranges at and past the ends, with the largest numbers a query can bring.
TEST(Ranking, RangesAtTheEnds)
{
    Ranking r;
    std::vector<StoredScore> all;
    for (std::int64_t id = 1; id <= 1500; ++id)
        all.push_back({id, static_cast<std::int32_t>(2000 - id), ""});
    r.assign(all);
    struct Case {
        std::int64_t first, count;
        std::size_t size;
        std::int64_t firstId;
    };
    const Case cases[] = {
        {1, 10, 10, 1},
        {1495, 10, 6, 1495},
        {1500, 1, 1, 1500},
        {1501, 10, 0, 0},
        {1, 0, 0, 0},
        {0, 10, 0, 0},
        {INT64_MAX, INT64_MAX, 0, 0},
        {1, INT64_MAX, 1500, 1},
        {513, 2, 2, 513}, // across the end of a block
    };
    for (const Case &c : cases) {
        const auto ids = idsOf(r, c.first, c.count);
        EXPECT_EQ(ids.size(), c.size) << c.first << "+" << c.count;
        if (!ids.empty()) {
            EXPECT_EQ(ids.front(), c.firstId) << c.first;
        }
    }
}

// A score taken out leaves its rank to the next; one that is not there (or asked for with
// other points) changes nothing.
TEST(Ranking, EraseTakesOutExactlyThatScore)
{
    Ranking r;
    std::vector<StoredScore> scores;
    for (std::int64_t id = 1; id <= 1500; ++id)
        scores.push_back({id, static_cast<std::int32_t>(id % 7), "n"});
    r.assign(scores);
    const auto before = idsOf(r, 1, 1500);
    EXPECT_FALSE(r.erase(5, 6)); // id 5 has 5 points
    EXPECT_FALSE(r.erase(9999, 1));
    EXPECT_TRUE(r.erase(5, 5));
    EXPECT_FALSE(r.erase(5, 5));
    EXPECT_EQ(r.size(), 1499);
    auto expected = before;
    expected.erase(std::find(expected.begin(), expected.end(), 5));
    EXPECT_EQ(idsOf(r, 1, 1500), expected);
    // Emptied blocks go; the list can still grow again.
    for (std::int64_t id = 1; id <= 1500; ++id) {
        if (id != 5) {
            EXPECT_TRUE(r.erase(id, static_cast<std::int32_t>(id % 7))) << id;
        }
    }
    EXPECT_EQ(r.size(), 0);
    EXPECT_EQ(r.insert({7, 3, "x"}), 1);
}

} // namespace

} // namespace talo::server
