#include "server/board/ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>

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

// The list as it was kept before the packed tree: one sorted sequence, a score inserted where
// the database's ORDER BY puts it, and refused when one of the same id and points is there.
class ReferenceList
{
public:
    std::int64_t insert(const StoredScore &s)
    {
        const auto at = std::lower_bound(all_.begin(), all_.end(), s, ranksBefore);
        if (at != all_.end() && at->id == s.id && at->points == s.points)
            return 0;
        const auto rank = at - all_.begin() + 1;
        all_.insert(at, s);
        return rank;
    }
    bool erase(std::int64_t id, std::int32_t points)
    {
        const StoredScore probe{id, points, {}};
        const auto at = std::lower_bound(all_.begin(), all_.end(), probe, ranksBefore);
        if (at == all_.end() || at->id != id || at->points != points)
            return false;
        all_.erase(at);
        return true;
    }
    std::string body(std::int64_t first, std::int64_t count) const
    {
        std::string out;
        for (std::int64_t r = first; r >= 1 && r - first < count && r <= size(); ++r)
            appendLine(out, all_[static_cast<std::size_t>(r - 1)]);
        return out;
    }
    std::int64_t size() const { return static_cast<std::int64_t>(all_.size()); }

    static void appendLine(std::string &out, const StoredScore &s)
    {
        out += std::to_string(s.points) + '\t' + s.name + '\r';
    }

private:
    static bool ranksBefore(const StoredScore &a, const StoredScore &b)
    {
        return a.points != b.points ? a.points > b.points : a.id < b.id;
    }
    std::vector<StoredScore> all_;
};

std::string bodyOf(const Ranking &r, std::int64_t first, std::int64_t count)
{
    std::string out;
    r.forRange(first, count, [&](const StoredScore &s) {
        ReferenceList::appendLine(out, s);
    });
    return out;
}

// The packed list answers every range with the very bytes the plain sorted list gave: ties,
// names shared by many scores, Windows-1252 umlauts, empty and 254-byte names, the largest
// points and ids, and negative ids an operator might have stored.
TEST(Ranking, AnswersByteForByteAsThePlainList)
{
    const std::string longName(254, '\xE4');
    const std::vector<StoredScore> cases = {
        {1, 100, "Anna"},
        {2, 100, "Anna"},
        {3, 100, "B\xFCrger \xC4\xD6\xDC\xDF"},
        {4, INT32_MAX, "Gr\xF6\xDFte"},
        {5, 0, ""},
        {INT64_MAX, 100, "Letzte Id"},
        {-7, 100, "negativ"},
        {6, INT32_MAX, longName},
        {7, 1, "\x80\x9F\xFF"},
        {8, 100, "Anna"},
    };
    Ranking loaded;
    loaded.assign(cases);
    Ranking inserted;
    ReferenceList reference;
    for (const auto &s : cases) {
        EXPECT_EQ(inserted.insert(s), reference.insert(s)) << s.id;
    }
    EXPECT_EQ(inserted.insert(cases[3]), 0) << "the same score twice";
    for (const Ranking *r : {&loaded, &inserted}) {
        ASSERT_EQ(r->size(), reference.size());
        for (std::int64_t first : {1, 2, 5, 10, 11}) {
            for (std::int64_t count : {1, 3, 10, 1000}) {
                EXPECT_EQ(bodyOf(*r, first, count), reference.body(first, count))
                    << first << "+" << count;
            }
        }
    }
}

// Inserting and removing at random, across many leaf and inner node splits, keeps every rank,
// every answer and every refusal as the plain list has them.
TEST(Ranking, AgreesWithThePlainListThroughInsertsAndRemovals)
{
    std::mt19937_64 random(25);
    Ranking r;
    ReferenceList reference;
    std::vector<StoredScore> added;
    for (int step = 0; step < 20000; ++step) {
        const auto roll = random() % 10;
        if (roll < 7 || added.empty()) {
            StoredScore s{static_cast<std::int64_t>(random() % 1000000),
                static_cast<std::int32_t>(random() % 500),
                std::string(random() % 40, static_cast<char>('a' + random() % 26))};
            ASSERT_EQ(r.insert(s), reference.insert(s)) << "step " << step;
            added.push_back(std::move(s));
        } else if (roll < 9) {
            const auto &s = added[random() % added.size()];
            ASSERT_EQ(r.erase(s.id, s.points), reference.erase(s.id, s.points)) << "step " << step;
        } else {
            // A score of a listed id but other points is another score.
            ASSERT_EQ(r.erase(added.back().id, added.back().points + 1),
                reference.erase(added.back().id, added.back().points + 1));
        }
        ASSERT_EQ(r.size(), reference.size());
        if (step % 2000 == 0) {
            const auto first = static_cast<std::int64_t>(random() % (reference.size() + 2));
            ASSERT_EQ(bodyOf(r, first, 300), reference.body(first, 300)) << "step " << step;
        }
    }
    EXPECT_EQ(bodyOf(r, 1, r.size()), reference.body(1, reference.size()));
    // Emptied completely, it takes scores again.
    for (const auto &s : added)
        r.erase(s.id, s.points);
    EXPECT_EQ(r.size(), 0);
    EXPECT_EQ(bodyOf(r, 1, 10), "");
    EXPECT_EQ(r.insert({1, 5, "x"}), 1);
    EXPECT_EQ(bodyOf(r, 1, 10), "5\tx\r");
}

// A list loaded in pieces (as from the database) equals one loaded at once, a score in two
// pieces counted once, and a piece small against the list takes the insertion path.
TEST(Ranking, AbsorbsPiecesLikeOneLoad)
{
    std::mt19937 random(3);
    std::vector<StoredScore> all;
    for (std::int64_t id = 1; id <= 40000; ++id)
        all.push_back({id, static_cast<std::int32_t>(random() % 1000), "S" + std::to_string(id)});
    Ranking whole;
    whole.assign(all);
    Ranking pieces;
    std::size_t at = 0;
    for (std::size_t piece : {1000u, 5u, 20000u, 100u, 18895u}) {
        std::vector<StoredScore> p(
            all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + piece));
        p.push_back(all[at / 2]); // already there
        pieces.absorb(std::move(p));
        at += piece;
    }
    ASSERT_EQ(at, all.size());
    EXPECT_EQ(pieces.size(), whole.size());
    EXPECT_EQ(bodyOf(pieces, 1, 50000), bodyOf(whole, 1, 50000));
    // The packed form: well under the 48 bytes a score took as a plain record.
    EXPECT_LT(whole.bytes(), all.size() * 20);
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

void appendLeaf(std::vector<char> &out, const char *bytes, std::size_t length, std::uint32_t count)
{
    const Ranking::LeafFrame frame{static_cast<std::uint32_t>(length), count};
    const auto *f = reinterpret_cast<const char *>(&frame);
    out.insert(out.end(), f, f + sizeof frame);
    out.insert(out.end(), bytes, bytes + length);
}

// The leaves as a snapshot holds them: each framed.
std::vector<char> packedOf(const Ranking &r)
{
    std::vector<char> out;
    r.forPacked([&](const char *bytes, std::size_t length, std::uint32_t count) {
        appendLeaf(out, bytes, length, count);
    });
    return out;
}

// The framed leaves read back in pieces of any size, a frame or a score cut anywhere, give the
// same leaves; names of every length and negative ids included, and leaves left part-full by
// insertions and removals. The ranking read back takes insertions and removals like the first.
TEST(Ranking, PackedScoresReadBackInAnyPieces)
{
    std::mt19937 random(11);
    std::vector<StoredScore> all;
    for (std::int64_t id = -20; id <= 3000; ++id)
        all.push_back({id,
            static_cast<std::int32_t>(random() % 500) - 10,
            std::string(
                static_cast<std::size_t>(random() % 40), static_cast<char>('a' + id % 26))});
    all.push_back({INT64_MAX, INT32_MIN, std::string(300, '\xe4')});
    Ranking r;
    r.assign(all);
    for (std::int64_t id = 4000; id < 4400; ++id)
        r.insert({id, static_cast<std::int32_t>(random() % 500), "neu"});
    for (std::int64_t id = 0; id < 3000; id += 3)
        r.erase(id, all[static_cast<std::size_t>(id + 20)].points);
    const auto packed = packedOf(r);
    for (const std::size_t piece :
        {std::size_t{1}, std::size_t{3}, std::size_t{29}, packed.size()}) {
        Ranking::PackedReader reader;
        for (std::size_t at = 0; at < packed.size(); at += piece)
            ASSERT_TRUE(reader.feed(packed.data() + at, std::min(piece, packed.size() - at)));
        Ranking back;
        ASSERT_TRUE(reader.finish(r.size(), back)) << "pieces of " << piece;
        EXPECT_EQ(back.size(), r.size());
        EXPECT_EQ(idsOf(back, 1, back.size()), idsOf(r, 1, r.size()));
        EXPECT_EQ(packedOf(back), packed);
        for (std::int64_t id = 5000; id < 5300; ++id)
            EXPECT_EQ(back.insert({id, static_cast<std::int32_t>(id % 450), "spaeter"}),
                r.insert({id, static_cast<std::int32_t>(id % 450), "spaeter"}));
        for (std::int64_t id = 5000; id < 5300; id += 2) {
            EXPECT_TRUE(back.erase(id, static_cast<std::int32_t>(id % 450)));
            EXPECT_TRUE(r.erase(id, static_cast<std::int32_t>(id % 450)));
        }
        EXPECT_EQ(idsOf(back, 1, back.size()), idsOf(r, 1, r.size()));
        for (std::int64_t id = 5001; id < 5300; id += 2)
            r.erase(id, static_cast<std::int32_t>(id % 450));
    }
}

// Bytes that are not framed leaves of scores in rank order are refused, never half-read.
TEST(Ranking, DamagedPackedScoresAreRefused)
{
    Ranking r;
    r.assign({{1, 50, "Anna"}, {2, 40, "Bert"}, {3, 30, "Cleo"}});
    std::vector<char> leaf;
    r.forPacked([&](const char *bytes, std::size_t length, std::uint32_t) {
        leaf.assign(bytes, bytes + length);
    });
    ASSERT_EQ(leaf.size(), 30u); // one leaf, three scores of ten bytes
    const auto framed = [](const std::vector<char> &bytes, std::uint32_t count) {
        std::vector<char> out;
        appendLeaf(out, bytes.data(), bytes.size(), count);
        return out;
    };
    struct Case {
        const char *what;
        std::vector<char> bytes;
        std::int64_t count;
    };
    auto cut = framed(leaf, 3);
    cut.pop_back();
    auto swapped = leaf;
    // The first two scores swapped: no longer in rank order.
    std::rotate(swapped.begin(), swapped.begin() + 10, swapped.begin() + 20);
    auto twice = framed(leaf, 3);
    appendLeaf(twice, leaf.data() + 20, 10, 1);
    auto longName = leaf;
    longName[5] = 0x7F; // the first name's length, past the leaf's end
    auto frameCut = framed(leaf, 3);
    frameCut.resize(5);
    const std::vector<Case> cases = {
        {"a score cut off", cut, 3},
        {"a frame cut off", frameCut, 0},
        {"out of rank order", framed(swapped, 3), 3},
        {"the last score again in a leaf of its own", twice, 4},
        {"a name longer than its leaf", framed(longName, 3), 3},
        {"a count that does not match", framed(leaf, 3), 4},
        {"a frame counting more scores than its leaf holds", framed(leaf, 4), 4},
        {"a frame counting fewer", framed(leaf, 2), 2},
        {"a leaf of no scores", framed({}, 0), 0},
        {"a varint that never ends", framed(std::vector<char>(30, '\x80'), 1), 1},
    };
    for (const auto &c : cases) {
        Ranking::PackedReader reader;
        Ranking back;
        const bool fed = reader.feed(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(fed && reader.finish(c.count, back)) << c.what;
        EXPECT_EQ(back.size(), 0) << c.what;
    }
}

} // namespace

} // namespace talo::server
