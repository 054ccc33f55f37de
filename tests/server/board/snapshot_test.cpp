// The ranking's snapshot on a small board: written at a clean stop, read at the next start
// with what was stored since, and ignored (every score read instead) whenever the database
// changed in a way it cannot show or the file is not the one written. Each start is compared
// with what the database itself lists.

#include "server/board/ranking_snapshot.h"
#include "server/board/scoreboard.h"
#include "server/db/sqlite_db.h"
#include "server/test_support.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

namespace talo::server::test
{
namespace
{

namespace fs = std::filesystem;

std::unique_ptr<ScoreDatabase> open(const fs::path &file)
{
    std::string error;
    auto db = openSqlite(file.string(), error);
    EXPECT_TRUE(db) << error;
    return db;
}

// Scores stored through a connection of their own: another process, as far as a board knows.
std::vector<std::int64_t> storeElsewhere(const fs::path &file, int n, int seed)
{
    auto db = open(file);
    std::string error;
    auto conn = db->connect(error);
    std::vector<NewScore> scores;
    for (int i = 0; i < n; ++i)
        scores.push_back(
            {(seed * 7919 + i * 31) % 97, "S" + std::to_string(seed) + "-" + std::to_string(i)});
    auto ids = conn->addBatch(scores, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(ids);
    return ids.value_or(std::vector<std::int64_t>{});
}

void moderateElsewhere(const fs::path &file, Moderation action, std::int64_t id)
{
    auto db = open(file);
    std::string error;
    auto conn = db->connect(error);
    ASSERT_TRUE(conn->moderate(action, id, {}));
}

void sql(const fs::path &file, const char *statement)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char *message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// What the database lists, in rank order.
std::vector<std::int64_t> listed(const fs::path &file)
{
    auto db = open(file);
    std::string error;
    auto all = db->connect(error)->loadAll().value();
    std::sort(all.begin(), all.end(), [](const StoredScore &a, const StoredScore &b) {
        return a.points != b.points ? a.points > b.points : a.id < b.id;
    });
    std::vector<std::int64_t> ids;
    for (const auto &s : all)
        ids.push_back(s.id);
    return ids;
}

std::vector<std::int64_t> ranked(const Scoreboard &board)
{
    std::vector<std::int64_t> ids;
    for (const auto &s : board.rows(1, board.count() + 10))
        ids.push_back(s.id);
    return ids;
}

// A board on the file, returned once its whole ranking is loaded; its first page is only ten
// scores, so a couple of hundred are loaded behind it.
std::unique_ptr<Scoreboard> startLoaded(const fs::path &file)
{
    BoardSettings settings;
    settings.listMax = 10;
    settings.repeatWindow = std::chrono::seconds(0);
    auto board = std::make_unique<Scoreboard>(open(file), settings);
    std::string error;
    EXPECT_TRUE(board->start(error)) << error;
    std::promise<bool> loaded;
    board->whenLoaded([&](bool done) {
        loaded.set_value(done);
    });
    EXPECT_TRUE(loaded.get_future().get());
    return board;
}

bool addVia(Scoreboard &board, std::int32_t points, std::string name)
{
    std::promise<bool> stored;
    board.add(points, std::move(name), [&](bool ok) {
        stored.set_value(ok);
    });
    return stored.get_future().get();
}

fs::path snapshotOf(const fs::path &file)
{
    return file.string() + ".ranking";
}

// Scores stored by another process while the server was down, its own submissions and its
// own hiding: each start from the snapshot lists exactly what the database does.
TEST(RankingSnapshot, ReadWithWhatWasStoredSince)
{
    TempDir dir;
    const fs::path file = dir.path() / "scores.sqlite";
    storeElsewhere(file, 200, 1);
    auto board = startLoaded(file);
    EXPECT_FALSE(board->loadedFromSnapshot());
    EXPECT_FALSE(fs::exists(snapshotOf(file)));
    EXPECT_TRUE(addVia(*board, 50, "Eigene"));
    board.reset();
    ASSERT_TRUE(fs::exists(snapshotOf(file)));

    storeElsewhere(file, 30, 2);
    board = startLoaded(file);
    EXPECT_TRUE(board->loadedFromSnapshot());
    EXPECT_EQ(board->count(), 231);
    EXPECT_EQ(ranked(*board), listed(file));

    std::string error;
    const std::int64_t hidden = board->rows(100, 1).at(0).id;
    ASSERT_TRUE(board->moderate(Moderation::Hide, hidden, {}, error)) << error;
    EXPECT_TRUE(addVia(*board, 60, "Danach"));
    board.reset();

    board = startLoaded(file);
    EXPECT_TRUE(board->loadedFromSnapshot());
    EXPECT_EQ(board->count(), 231);
    EXPECT_EQ(ranked(*board), listed(file));
}

// Whatever the snapshot cannot show, and whatever makes the file not the one written, is
// detected: every score is read instead, and the ranking is the database's.
TEST(RankingSnapshot, IgnoredWhenTheDatabaseChangedOrTheFileIsDamaged)
{
    struct Case {
        const char *what;
        std::function<void(const fs::path &file, const fs::path &other)> change;
    };
    const auto damage = [](const fs::path &snapshot, std::uintmax_t at) {
        std::fstream f(snapshot, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(at));
        const char byte = static_cast<char>(f.get() ^ 0x55);
        f.seekp(static_cast<std::streamoff>(at));
        f.put(byte);
    };
    const std::vector<Case> cases = {
        {"a score hidden while down",
            [](const fs::path &file, const fs::path &) {
                moderateElsewhere(file, Moderation::Hide, 5);
            }},
        {"a score deleted while down",
            [](const fs::path &file, const fs::path &) {
                moderateElsewhere(file, Moderation::Delete, 7);
            }},
        {"points changed by hand",
            [](const fs::path &file, const fs::path &) {
                sql(file, "UPDATE scores SET points = 1000 WHERE id = 9");
            }},
        {"a score stored by hand below the highest id",
            [](const fs::path &file, const fs::path &) {
                // A gap below the highest id as if it had been there before the snapshot,
                // then a score put into it.
                sql(file,
                    "DELETE FROM scores WHERE id = 11;"
                    " UPDATE ranking_changes SET generation = generation - 1");
                sql(file, "INSERT INTO scores (id, points, name) VALUES (11, 999, 'Neu')");
            }},
        {"a byte of a score flipped",
            [&](const fs::path &file, const fs::path &) {
                damage(snapshotOf(file), fs::file_size(snapshotOf(file)) / 2);
            }},
        {"the checksum flipped",
            [&](const fs::path &file, const fs::path &) {
                damage(snapshotOf(file), fs::file_size(snapshotOf(file)) - 1);
            }},
        {"cut short",
            [](const fs::path &file, const fs::path &) {
                fs::resize_file(snapshotOf(file), fs::file_size(snapshotOf(file)) - 100);
            }},
        {"a snapshot of the earlier format",
            [](const fs::path &file, const fs::path &) {
                std::fstream f(snapshotOf(file), std::ios::in | std::ios::out | std::ios::binary);
                f.seekp(8); // the version, after the magic
                const std::uint32_t earlier = 1;
                f.write(reinterpret_cast<const char *>(&earlier), sizeof earlier);
            }},
        {"not a snapshot at all",
            [](const fs::path &file, const fs::path &) {
                std::ofstream(snapshotOf(file), std::ios::trunc) << "scores\n";
            }},
        {"another database's snapshot",
            [](const fs::path &file, const fs::path &other) {
                storeElsewhere(other, 250, 3);
                startLoaded(other).reset();
                fs::copy_file(
                    snapshotOf(other), snapshotOf(file), fs::copy_options::overwrite_existing);
            }},
        {"the database replaced by an older copy, then stored past it",
            [](const fs::path &file, const fs::path &other) {
                fs::copy_file(file, other);
                auto board = startLoaded(file);
                EXPECT_TRUE(addVia(*board, 40, "Vorher"));
                board.reset();
                const auto snapshot = snapshotOf(file);
                fs::rename(snapshot, snapshot.string() + ".keep");
                fs::remove(file.string() + "-wal");
                fs::remove(file.string() + "-shm");
                fs::copy_file(other, file, fs::copy_options::overwrite_existing);
                fs::rename(snapshot.string() + ".keep", snapshot);
                storeElsewhere(file, 3, 4);
            }},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const fs::path file = dir.path() / "scores.sqlite";
        storeElsewhere(file, 200, 1);
        startLoaded(file).reset();
        ASSERT_TRUE(fs::exists(snapshotOf(file))) << c.what;
        c.change(file, dir.path() / "other.sqlite");
        auto board = startLoaded(file);
        EXPECT_FALSE(board->loadedFromSnapshot()) << c.what;
        EXPECT_EQ(ranked(*board), listed(file)) << c.what;
    }
}

// A snapshot of many read blocks comes back whole, its reading and its building side by side;
// a flipped byte in its last block, a leaf's frame damaged at the start (the reading thread is
// then stopped early) and a file cut short are refused, the ranking left empty.
TEST(RankingSnapshot, LargeFileReadBackOrRefused)
{
    std::mt19937 random(5);
    std::vector<StoredScore> scores;
    for (std::int64_t id = 1; id <= 600000; ++id)
        scores.push_back(
            {id, static_cast<std::int32_t>(random() % 100000), "Spieler" + std::to_string(id)});
    Ranking ranking;
    ranking.assign(scores);
    std::vector<char> packed;
    std::vector<std::size_t> frames; // where each leaf's frame starts in the body
    ranking.forPacked([&](const char *bytes, std::size_t length, std::uint32_t) {
        frames.push_back(packed.size());
        packed.resize(packed.size() + sizeof(Ranking::LeafFrame));
        packed.insert(packed.end(), bytes, bytes + length);
    });
    ASSERT_GT(packed.size(), std::size_t{10} << 20); // more blocks than are in flight at once

    TempDir dir;
    const fs::path path = dir.path() / "scores.sqlite.ranking";
    const SnapshotHeader header{42, 7, 600000, "row", ranking.size()};
    std::string error;
    ASSERT_TRUE(writeRankingSnapshot(path.string(), header, ranking, error)) << error;
    const auto size = fs::file_size(path);
    const auto bodyAt = size - 8 - packed.size();
    const auto read = [&](Ranking &into) {
        SnapshotReader reader;
        return reader.open(path.string(), error) && reader.read(into, error);
    };
    {
        Ranking back;
        ASSERT_TRUE(read(back)) << error;
        std::vector<char> again;
        back.forPacked([&](const char *bytes, std::size_t length, std::uint32_t) {
            again.resize(again.size() + sizeof(Ranking::LeafFrame));
            again.insert(again.end(), bytes, bytes + length);
        });
        EXPECT_EQ(back.size(), ranking.size());
        EXPECT_TRUE(again == packed);
    }
    const auto flip = [&](std::uintmax_t at) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(at));
        const char byte = static_cast<char>(f.get() ^ 0x55);
        f.seekp(static_cast<std::streamoff>(at));
        f.put(byte);
    };
    struct Case {
        const char *what;
        std::uintmax_t at; // the byte flipped, and flipped back after
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a name's byte in the last block", size - 20, "damaged: wrong checksum"},
        // The count's high byte: a leaf of millions of scores, in the first block, so that the
        // reading is stopped before it reaches the end.
        {"a leaf's frame in the first block",
            bodyAt + frames[1] + 7,
            "damaged: its scores are not a ranking of the count its header says"},
    };
    for (const auto &c : cases) {
        flip(c.at);
        Ranking back;
        EXPECT_FALSE(read(back)) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
        EXPECT_EQ(back.size(), 0) << c.what;
        flip(c.at);
    }
    fs::resize_file(path, size - 100);
    Ranking back;
    EXPECT_FALSE(read(back));
    EXPECT_EQ(error, "damaged: its size does not match its header");
}

// A change the running server did not make leaves it unsure its ranking is the database's:
// it writes no snapshot, and the next start reads every score.
TEST(RankingSnapshot, NotWrittenAfterChangesFromElsewhereWhileRunning)
{
    for (const bool hide : {true, false}) {
        TempDir dir;
        const fs::path file = dir.path() / "scores.sqlite";
        storeElsewhere(file, 200, 1);
        auto board = startLoaded(file);
        if (hide)
            moderateElsewhere(file, Moderation::Hide, 3);
        else
            storeElsewhere(file, 1, 5);
        board.reset();
        EXPECT_FALSE(fs::exists(snapshotOf(file))) << (hide ? "hidden" : "stored");
        board = startLoaded(file);
        EXPECT_FALSE(board->loadedFromSnapshot());
        EXPECT_EQ(ranked(*board), listed(file));
    }
}

} // namespace
} // namespace talo::server::test
