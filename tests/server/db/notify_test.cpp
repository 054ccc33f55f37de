// Two instances on one PostgreSQL database: the scores one stores reach the other whole in
// their notifications, so it reads nothing for them, and what does not come whole (a name too
// long for a payload, an instance of before that sends ids alone, a payload that cannot be
// read) is read by its id, each score listed once. An instance's own moderation, heard back,
// is not applied again.

#include "server/test_support.h"

#include <pqxx/pqxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

namespace talo::server::test
{
namespace
{

std::vector<StoredScore> everything(const Scoreboard &board)
{
    return board.rows(1, board.count() + 10);
}

bool same(const std::vector<StoredScore> &a, const std::vector<StoredScore> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
        return x.id == y.id && x.points == y.points && x.name == y.name;
    });
}

TEST(NotificationPostgres, OtherInstancesScoresArriveWithoutARead)
{
    if (!std::getenv("TALO_TEST_PG"))
        GTEST_SKIP() << "TALO_TEST_PG is not set";
    TempDir dir;
    BoardSettings settings;
    settings.repeatWindow = std::chrono::seconds(0);
    Scoreboard sender(openFresh("Postgres", dir), settings);
    std::string error;
    auto listenerDb = openDatabase(databaseLocation("Postgres", dir), error);
    ASSERT_TRUE(listenerDb) << error;
    const ScoreDatabase &listening = *listenerDb;
    Scoreboard listener(std::move(listenerDb), settings);
    ASSERT_TRUE(sender.start(error)) << error;
    ASSERT_TRUE(listener.start(error)) << error;

    // Many at once: batches of many scores, each cut into several payloads.
    std::vector<std::promise<bool>> stored(600);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // Names of up to 254 letters, some of them three bytes in UTF-8.
        std::string name =
            "Spieler " + std::to_string(i) + std::string(i % 255, i % 3 ? 'x' : '\x80');
        name.resize(std::min<std::size_t>(name.size(), 254));
        sender.add(static_cast<std::int32_t>(i % 50), name, [&, i](bool ok) {
            stored[i].set_value(ok);
        });
    }
    for (auto &s : stored)
        ASSERT_TRUE(s.get_future().get());
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] {
        return listener.count() == 600;
    }));
    EXPECT_EQ(listening.foreignScoresRead(), 0u);
    EXPECT_TRUE(same(everything(listener), everything(sender)));

    // A name longer than a payload takes: its id alone tells the listener to read it.
    std::promise<bool> longName;
    sender.add(7, std::string(400, '\x80'), [&](bool ok) {
        longName.set_value(ok);
    });
    ASSERT_TRUE(longName.get_future().get());
    {
        pqxx::connection conn(std::getenv("TALO_TEST_PG"));
        pqxx::nontransaction tx(conn);
        // An instance of before: the ids alone.
        tx.exec("WITH s AS (INSERT INTO scores (points, name) VALUES (77, 'Alt') RETURNING id)"
                " SELECT pg_notify('talo_scores', string_agg(id::text, ',')) FROM s");
        // A payload that cannot be read, beside its ids.
        tx.exec("WITH s AS (INSERT INTO scores (points, name) VALUES (78, 'Kaputt') RETURNING id)"
                " SELECT pg_notify('talo_scored', '1 ' || id || ',78,99:Kaputt'),"
                " pg_notify('talo_scores', id::text) FROM s");
        // A payload of another version.
        tx.exec("WITH s AS (INSERT INTO scores (points, name) VALUES (79, 'Neuer') RETURNING id)"
                " SELECT pg_notify('talo_scored', '2 ' || id || ',79,5:Neuer'),"
                " pg_notify('talo_scores', id::text) FROM s");
    }
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] {
        return listener.count() == 604;
    }));
    EXPECT_EQ(listening.foreignScoresRead(), 4u);
    auto db = openDatabase(databaseLocation("Postgres", dir), error);
    auto all = db->connect(error)->loadAll().value();
    std::sort(all.begin(), all.end(), [](const StoredScore &a, const StoredScore &b) {
        return a.points != b.points ? a.points > b.points : a.id < b.id;
    });
    EXPECT_TRUE(same(everything(listener), all));
    EXPECT_TRUE(listener.stop());
    EXPECT_TRUE(sender.stop());
}

// What the listener tells the board, passed on and kept.
class HeardWatch final : public ScoreWatch
{
public:
    explicit HeardWatch(ScoreWatch &board)
        : board_(board)
    {
    }
    void stored(std::vector<StoredScore> scores) override
    {
        keep('+', scores, false);
        board_.stored(std::move(scores));
    }
    void reload(std::vector<StoredScore> all) override { board_.reload(std::move(all)); }
    void removed(std::vector<StoredScore> scores) override
    {
        keep('-', scores, true);
        board_.removed(std::move(scores));
    }
    // "+name" for each score listed, "-id" for each taken down, in the order heard.
    std::vector<std::string> heard()
    {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    void keep(char how, const std::vector<StoredScore> &scores, bool byId)
    {
        std::lock_guard lock(mutex_);
        for (const auto &s : scores)
            heard_.push_back(how + (byId ? std::to_string(s.id) : s.name));
    }
    ScoreWatch &board_;
    std::mutex mutex_;
    std::vector<std::string> heard_;
};

class HeardDatabase final : public ScoreDatabase
{
public:
    explicit HeardDatabase(std::unique_ptr<ScoreDatabase> inner)
        : inner_(std::move(inner))
    {
    }
    std::unique_ptr<ScoreConnection> connect(std::string &error) override
    {
        return inner_->connect(error);
    }
    void watch(ScoreWatch *w) override
    {
        watch_ = std::make_unique<HeardWatch>(*w);
        inner_->watch(watch_.get());
    }
    void unwatch() override { inner_->unwatch(); }
    const char *kind() const override { return inner_->kind(); }
    HeardWatch &heard() { return *watch_; }

private:
    std::unique_ptr<ScoreDatabase> inner_;
    std::unique_ptr<HeardWatch> watch_;
};

// The operator's connection is closed before the listener hears what it announced; a hide
// applied then would take down the score the next command showed again.
TEST(NotificationPostgres, OwnModerationHeardBackIsNotAppliedAgain)
{
    if (!std::getenv("TALO_TEST_PG"))
        GTEST_SKIP() << "TALO_TEST_PG is not set";
    TempDir dir;
    BoardSettings settings;
    settings.repeatWindow = std::chrono::seconds(0);
    auto owned = std::make_unique<HeardDatabase>(openFresh("Postgres", dir));
    HeardDatabase &db = *owned;
    Scoreboard board(std::move(owned), settings);
    std::string error;
    ASSERT_TRUE(board.start(error)) << error;
    for (const auto &[points, name] : {std::pair{90, "Troll"}, std::pair{70, "Eva"}}) {
        std::promise<bool> stored;
        board.add(points, name, [&](bool ok) {
            stored.set_value(ok);
        });
        ASSERT_TRUE(stored.get_future().get());
    }
    const std::int64_t troll = board.rows(1, 1).at(0).id;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(board.moderate(Moderation::Hide, troll, "", error)) << error;
        ASSERT_TRUE(board.moderate(Moderation::Unhide, troll, "", error)) << error;
    }
    ASSERT_TRUE(board.moderate(Moderation::HideName, 0, "Eva", error)) << error;

    // A score of another instance, announced after all of it: once it is listed, the listener
    // has heard everything before.
    auto other = openDatabase(databaseLocation("Postgres", dir), error);
    ASSERT_TRUE(other) << error;
    auto conn = other->connect(error);
    ASSERT_TRUE(conn) << error;
    ASSERT_TRUE(conn->addBatch(
        {{5, "Fremd"}}, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] {
        return board.count() == 2;
    }));
    EXPECT_EQ(db.heard().heard(), std::vector<std::string>{"+Fremd"});
    std::vector<std::string> listed;
    for (const auto &s : everything(board))
        listed.push_back(s.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"Troll", "Fremd"}));
    EXPECT_TRUE(board.stop());
}

} // namespace
} // namespace talo::server::test
