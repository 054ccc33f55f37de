// A score is stored once: a submission repeated within the window (a balancer's retry on
// another instance, a client's resend) gets the id stored before, on every database and
// across instances on one database; a file from before the repeat index keeps its scores.

#include "server/test_support.h"

#include "server/db/open_database.h"

#include <pqxx/pqxx>
#include <sqlite3.h>

#include <thread>

namespace talo::server::test
{
namespace
{

using Ids = std::vector<std::int64_t>;

class RepeatTest : public ::testing::TestWithParam<std::string>
{
protected:
    std::unique_ptr<ScoreDatabase> open(std::chrono::seconds window)
    {
        auto db = openFresh(GetParam(), dir_);
        if (db)
            db->setRepeatWindow(window);
        return db;
    }
    // Another instance on the same database.
    std::unique_ptr<ScoreDatabase> openAgain()
    {
        std::string error;
        auto db = openDatabase(databaseLocation(GetParam(), dir_), error);
        EXPECT_TRUE(db) << error;
        return db;
    }
    static Ids store(ScoreDatabase &db, std::vector<NewScore> scores)
    {
        std::string error;
        auto conn = db.connect(error);
        EXPECT_TRUE(conn) << error;
        if (!conn)
            return {};
        auto ids =
            conn->addBatch(scores, std::chrono::steady_clock::now() + std::chrono::seconds(5));
        EXPECT_TRUE(ids) << conn->lastError();
        return ids ? *ids : Ids{};
    }
    std::size_t rows(ScoreDatabase &db)
    {
        std::string error;
        auto conn = db.connect(error);
        return conn ? conn->loadAll().value_or(std::vector<StoredScore>{}).size() : 0;
    }
    // Moves every stored score `seconds` into the past.
    void age(int seconds)
    {
        if (GetParam() == "Postgres") {
            pqxx::connection conn(std::getenv("TALO_TEST_PG"));
            pqxx::nontransaction tx(conn);
            tx.exec("UPDATE scores SET stored_at = stored_at - interval '1 second' * "
                + std::to_string(seconds));
            return;
        }
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(databaseLocation(GetParam(), dir_).c_str(), &db), SQLITE_OK);
        const std::string sql = "UPDATE scores SET stored_at = datetime(stored_at, '-"
            + std::to_string(seconds) + " seconds')";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    TempDir dir_;
};

TEST_P(RepeatTest, RepeatWithinTheWindowGetsTheStoredId)
{
    auto db = open(std::chrono::seconds(600));
    ASSERT_TRUE(db);
    // Copies in one batch are one score; a different name or points is another.
    const Ids first = store(*db, {{10, "Ada"}, {10, "Ada"}, {11, "Ada"}, {10, "ada"}});
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], first[1]);
    EXPECT_NE(first[0], first[2]);
    EXPECT_NE(first[0], first[3]);
    EXPECT_EQ(rows(*db), 3u);

    // A retry on another instance, mixed with a new score.
    auto other = openAgain();
    other->setRepeatWindow(std::chrono::seconds(600));
    const Ids again = store(*other, {{12, "Bo"}, {10, "Ada"}});
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1], first[0]);
    EXPECT_EQ(rows(*db), 4u);

    // Past the window the same score is a new one, and without a window every copy is.
    age(601);
    const Ids later = store(*db, {{10, "Ada"}});
    ASSERT_EQ(later.size(), 1u);
    EXPECT_GT(later[0], first[0]);
    db->setRepeatWindow(std::chrono::seconds(0));
    const Ids plain = store(*db, {{10, "Ada"}, {10, "Ada"}});
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_NE(plain[0], plain[1]);
    EXPECT_EQ(rows(*db), 7u);
}

// Instances given the same score at the same moment store it once.
TEST_P(RepeatTest, InstancesAtOnceStoreItOnce)
{
    auto db = open(std::chrono::seconds(600));
    ASSERT_TRUE(db);
    constexpr int kInstances = 4;
    constexpr int kRounds = 20;
    std::vector<std::unique_ptr<ScoreDatabase>> instances;
    for (int i = 0; i < kInstances; ++i) {
        instances.push_back(openAgain());
        instances.back()->setRepeatWindow(std::chrono::seconds(600));
    }
    std::vector<std::vector<Ids>> seen(kInstances);
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round)
                seen[i].push_back(
                    store(*instances[i], {{round, "Ada"}, {round, "Bo" + std::to_string(i)}}));
        });
    for (auto &t : threads)
        t.join();
    // One row for each round's "Ada", one for each instance's own.
    EXPECT_EQ(rows(*db), static_cast<std::size_t>(kRounds + kInstances * kRounds));
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 1; i < kInstances; ++i) {
            ASSERT_EQ(seen[i][round].size(), 2u);
            EXPECT_EQ(seen[i][round][0], seen[0][round][0]) << "round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Db, RepeatTest, ::testing::ValuesIn(backends()), [](const auto &p) {
    return p.param;
});

// A file made before the repeat index keeps every score and gets the index on its first open.
TEST(SqliteMigration, FileFromBeforeTheRepeatIndex)
{
    TempDir dir;
    const std::string path = (dir.path() / "scores.sqlite").string();
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // The schema as the earlier server wrote it.
        const char *before =
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE scores (id INTEGER PRIMARY KEY, points INTEGER NOT NULL,"
            " name TEXT NOT NULL, stored_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
            "CREATE INDEX scores_rank ON scores (points DESC, id);"
            "CREATE TABLE hidden_scores (id INTEGER PRIMARY KEY,"
            " hidden_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
            "INSERT INTO scores (points, name) VALUES (70, 'Ada'), (50, 'Bö');"
            "INSERT INTO hidden_scores (id) VALUES (2);";
        ASSERT_EQ(sqlite3_exec(db, before, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    std::string error;
    auto db = openDatabase(path, error);
    ASSERT_TRUE(db) << error;
    db->setRepeatWindow(std::chrono::seconds(600));
    auto conn = db->connect(error);
    ASSERT_TRUE(conn) << error;
    auto listed = conn->loadAll();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "Ada");
    const auto ids = conn->addBatch(
        {{70, "Ada"}, {50, "B\xf6"}}, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(ids);
    EXPECT_EQ((*ids)[0], 1) << "the score stored before the update is a repeat";
    EXPECT_EQ((*ids)[1], 2) << "a hidden score repeated stays the hidden one";

    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw,
                  "SELECT count(*) FROM sqlite_master WHERE name = 'scores_repeat'",
                  -1,
                  &s,
                  nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 1);
    sqlite3_finalize(s);
    sqlite3_close(raw);
}

} // namespace
} // namespace talo::server::test
