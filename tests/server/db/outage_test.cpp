// A database that stops answering, as the operator and the player see it: "not stored" only
// for what can no longer be stored, no answer for what a hung transaction holds, a resend of
// that stored once; the outage in the log, the writable gauge and the health answer within
// seconds and back after; a stop that returns by its deadline while the database hangs.

#include "server/test_support.h"

#include "server/frozen_database.h"
#include "server/http/metrics.h"
#include "server/ops/metrics_page.h"

#include <pqxx/pqxx>

#include <future>

namespace talo::server::test
{
namespace
{

constexpr const char *kScript = "/Talo-zezez/Highscore.php";

struct Frozen {
    std::unique_ptr<ScoreDatabase> db;
    Freezer *freezer = nullptr;
    std::unique_ptr<Freezer> owned; // PostgreSQL's
};

Frozen freezable(const std::string &kind, const TempDir &dir)
{
    Frozen f;
    if (kind == "fake") {
        auto hanging = std::make_unique<HangingDatabase>(openFresh("SQLite", dir));
        f.freezer = hanging.get();
        f.db = std::move(hanging);
    } else {
        f.db = openFresh("Postgres", dir);
        auto stopper = std::make_unique<PostgresStopper>();
        EXPECT_TRUE(stopper->found());
        f.freezer = stopper.get();
        f.owned = std::move(stopper);
    }
    return f;
}

std::vector<StoredScore> storedNow(const std::string &kind, const TempDir &dir)
{
    std::string error;
    auto db = openDatabase(databaseLocation(kind == "fake" ? "SQLite" : kind, dir), error);
    auto conn = db ? db->connect(error) : nullptr;
    auto all = conn ? conn->loadAll() : std::nullopt;
    EXPECT_TRUE(all) << error;
    return all.value_or(std::vector<StoredScore>{});
}

std::size_t countOf(const std::vector<StoredScore> &all, std::int32_t points, std::string_view name)
{
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto &s) {
        return s.points == points && s.name == name;
    }));
}

class Outage : public ::testing::TestWithParam<std::string>
{
};

// While the database hangs: the submission a transaction holds gets no answer (the connection
// closes), the one still queued "FALSE #3" and leaves the queue; the log, the gauge and the
// health say so. After it: the held one's resend is answered "TRUE" and stored once, the
// refused one is stored nowhere.
TEST_P(Outage, NotStoredMeansNotStoredAndTheOutageIsSeen)
{
    TempDir dir;
    Frozen f = freezable(GetParam(), dir);
    ASSERT_TRUE(f.db);
    BoardSettings board;
    // Long enough that no write after the thaw passes it on a loaded machine (or under a
    // sanitizer), so the log shows the one outage made here.
    board.writeTimeout = std::chrono::seconds(2);
    board.probeInterval = std::chrono::milliseconds(0); // the held submission is the writer's
    Metrics metrics;
    testing::internal::CaptureStderr();
    RunningServer server(std::move(f.db), testSiteSettings(), testHttpSettings(), board, &metrics);
    const auto submitRaw = [&](std::int32_t points, const std::string &name) {
        return exchange(server.port(), gameRequest(kScript + submissionQuery(points, name)));
    };
    ASSERT_EQ(parseReply(submitRaw(1, "before")).body, "TRUE");
    EXPECT_TRUE(server.scores().writable());

    f.freezer->freeze();
    auto held = std::async(std::launch::async, [&] {
        return submitRaw(300, "held");
    });
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] {
        return server.scores().backlog().inFlight == 1;
    }));
    auto queued = std::async(std::launch::async, [&] {
        return submitRaw(301, "queued");
    });
    EXPECT_EQ(parseReply(queued.get()).body, "FALSE #3");
    EXPECT_EQ(held.get(), "") << "a submission that may still be stored was answered";
    EXPECT_FALSE(server.scores().writable());
    EXPECT_EQ(server.scores().health().status, 503);
    EXPECT_NE(metricsPage(metrics, server.scores()).find("\ntalo_database_writable 0\n"),
        std::string::npos);
    const auto c = server.scores().counters();
    EXPECT_EQ(c.timedOut, 1u);
    EXPECT_EQ(c.unanswered, 1u);

    f.freezer->thaw();
    // The game sends the score it kept again.
    std::string resent;
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
        resent = parseReply(submitRaw(300, "held")).body;
        return resent == "TRUE";
    })) << resent;
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
        return server.scores().writable();
    }));
    EXPECT_EQ(server.scores().health().status, 200);
    const std::string log = testing::internal::GetCapturedStderr();
    const auto lines = [&](const std::string &what) {
        std::size_t n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(lines("database takes no writes ("), 1u) << log;
    EXPECT_EQ(lines("database takes writes again"), 1u) << log;

    const auto all = storedNow(GetParam(), dir);
    EXPECT_EQ(countOf(all, 300, "held"), 1u);
    EXPECT_EQ(countOf(all, 301, "queued"), 0u);
    EXPECT_EQ(countOf(all, 1, "before"), 1u);
}

// Without any traffic, a database that stops answering is seen by the writer's probe, and its
// return likewise.
TEST_P(Outage, IdleOutageIsSeenByTheProbe)
{
    TempDir dir;
    Frozen f = freezable(GetParam(), dir);
    ASSERT_TRUE(f.db);
    BoardSettings board;
    board.writeTimeout = std::chrono::milliseconds(500);
    board.probeInterval = std::chrono::milliseconds(100);
    RunningServer server(std::move(f.db), testSiteSettings(), testHttpSettings(), board);
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
        return server.scores().writable();
    }));
    f.freezer->freeze();
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
        return !server.scores().writable();
    }));
    EXPECT_EQ(server.scores().health().status, 503);
    f.freezer->thaw();
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
        return server.scores().writable();
    }));
    EXPECT_EQ(server.scores().health().status, 200);
}

// A stop while a transaction hangs returns by its deadline; the held submission gets no
// answer, and once the database answers again the board can go.
TEST_P(Outage, StopReturnsByItsDeadlineWhileTheDatabaseHangs)
{
    TempDir dir;
    Frozen f = freezable(GetParam(), dir);
    ASSERT_TRUE(f.db);
    BoardSettings board;
    board.writeTimeout = std::chrono::milliseconds(5000);
    board.probeInterval = std::chrono::milliseconds(0);
    RunningServer server(std::move(f.db), testSiteSettings(), testHttpSettings(), board);
    f.freezer->freeze();
    auto held = std::async(std::launch::async, [&] {
        return exchange(server.port(), gameRequest(kScript + submissionQuery(5, "held")));
    });
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] {
        return server.scores().backlog().inFlight == 1;
    }));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.scores().stop(began + std::chrono::milliseconds(500)));
    const auto took = std::chrono::steady_clock::now() - began;
    // By its deadline, not the hung write's (5 s), with room for a loaded machine.
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    EXPECT_EQ(held.get(), "");
    f.freezer->thaw();
}

std::vector<std::string> kinds()
{
    std::vector<std::string> out{"fake"};
    if (const char *pg = std::getenv("TALO_TEST_PG"); pg && *pg)
        out.push_back("Postgres");
    return out;
}

INSTANTIATE_TEST_SUITE_P(Db, Outage, ::testing::ValuesIn(kinds()), [](const auto &p) {
    return p.param;
});

// The listener for other instances' scores: its state and its reconnects follow a lost
// connection, with one log line each way.
TEST(ListenerPostgres, LostConnectionIsSeenAndCounted)
{
    if (!std::getenv("TALO_TEST_PG"))
        GTEST_SKIP() << "TALO_TEST_PG is not set";
    TempDir dir;
    testing::internal::CaptureStderr();
    RunningServer server(openFresh("Postgres", dir), testSiteSettings(), testHttpSettings());
    EXPECT_EQ(server.scores().listening(), std::optional<bool>(true));
    EXPECT_EQ(server.scores().reconnects(), 0u);
    {
        pqxx::connection conn(std::getenv("TALO_TEST_PG"));
        pqxx::nontransaction tx(conn);
        const auto r = tx.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                               " WHERE query ILIKE 'listen%' AND pid <> pg_backend_pid()");
        ASSERT_GE(r.size(), 1u);
    }
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
        return server.scores().reconnects() == 1 && server.scores().listening() == true;
    }));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("PostgreSQL listener cannot read ("), std::string::npos) << log;
    EXPECT_NE(log.find("PostgreSQL listener is connected again"), std::string::npos) << log;
}

// A session the server ends in the middle of a batch (a shutdown, an operator's
// pg_terminate_backend) leaves the batch's outcome open: the writer tries it again on a fresh
// connection, where a repeat is recognised, and answers its real outcome, stored once.
TEST(WriterPostgres, SessionEndedMidBatchIsTriedAgainAndStoredOnce)
{
    if (!std::getenv("TALO_TEST_PG"))
        GTEST_SKIP() << "TALO_TEST_PG is not set";
    TempDir dir;
    RunningServer server(openFresh("Postgres", dir), testSiteSettings(), testHttpSettings());
    // The batch waits for the lock of its name's bucket, which this session holds.
    pqxx::connection holder(std::getenv("TALO_TEST_PG"));
    pqxx::nontransaction hold(holder);
    hold.exec("SELECT pg_advisory_lock(7261002, hashtext('Ada') & 1023)");
    auto answer = std::async(std::launch::async, [&] {
        return parseReply(exchange(server.port(), gameRequest(kScript + submissionQuery(7, "Ada"))))
            .body;
    });
    const auto waiter = [&] {
        const auto r =
            hold.exec("SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND NOT granted");
        return r.empty() ? 0 : r[0][0].as<int>();
    };
    int first = 0;
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] {
        return (first = waiter()) != 0;
    }));
    hold.exec("SELECT pg_terminate_backend(" + std::to_string(first) + ")");
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
        const int next = waiter();
        return next != 0 && next != first;
    })) << "the batch was not tried again";
    hold.exec("SELECT pg_advisory_unlock(7261002, hashtext('Ada') & 1023)");
    EXPECT_EQ(answer.get(), "TRUE");
    EXPECT_EQ(countOf(storedNow("Postgres", dir), 7, "Ada"), 1u);
}

} // namespace
} // namespace talo::server::test
