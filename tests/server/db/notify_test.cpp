// Two instances on one PostgreSQL database: the scores one stores reach the other whole in
// their notifications, so it reads nothing for them, and what does not come whole (a name too
// long for a payload, an instance of before that sends ids alone, a payload that cannot be
// read) is read by its id, each score listed once.

#include "server/test_support.h"

#include <pqxx/pqxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace talo::server::test
{
namespace
{

template <typename Condition>
bool within(std::chrono::seconds limit, Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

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
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] {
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
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] {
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

} // namespace
} // namespace talo::server::test
