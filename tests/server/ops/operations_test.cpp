// Running the server for the public: a hung database, a full disk, the connection limits,
// error answers in the client's HTTP version and the metrics page.

#include "server/test_support.h"

#include "server/frozen_database.h"
#include "server/http/metrics.h"
#include "server/ops/metrics_page.h"

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <pqxx/pqxx>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace talo::server::test
{
namespace
{

constexpr const char *kScript = "/Talo-zezez/Highscore.php";

// Sends one score as the game would and returns only the body: "TRUE" when accepted, "FALSE #n"
// when refused. It blocks until the exchange ends, so a test that needs several submissions
// pending at once calls it from several threads.
std::string submit(unsigned short port, std::int32_t points, std::string_view name)
{
    return parseReply(test::exchange(port, gameRequest(kScript + submissionQuery(points, name))))
        .body;
}

Reply get(unsigned short port, const std::string &pathAndQuery)
{
    return parseReply(test::exchange(port, gameRequest(pathAndQuery)));
}

// Carries nothing but the parameter. "fake" puts a HangingDatabase in front of SQLite; any other
// value names the backend to open, which is then frozen through PostgresStopper.
class FrozenDatabase : public ::testing::TestWithParam<std::string>
{
};

// More submissions than there are connection slots arrive while the database hangs: the
// answered ones leave at once, the one waiting longest gives way to a newcomer, so the Top 10
// keeps answering; after the thaw every score answered "TRUE" is listed.
TEST_P(FrozenDatabase, ListsAnswerAndNoAcknowledgedScoreIsLost)
{
    // Declared first so that it is destroyed last, after the server whose database may lie in it.
    TempDir dir;
    std::unique_ptr<ScoreDatabase> db =
        openFresh(GetParam() == "fake" ? "SQLite" : GetParam(), dir);
    // freezer only borrows. The fake is handed on with the database to the server, while the
    // stopper has no other owner and is kept alive by pg.
    std::unique_ptr<Freezer> pg;
    Freezer *freezer = nullptr;
    if (GetParam() == "fake") {
        auto hanging = std::make_unique<HangingDatabase>(std::move(db));
        // Taken before the move, after which hanging is null.
        freezer = hanging.get();
        db = std::move(hanging);
    } else {
        auto stopper = std::make_unique<PostgresStopper>();
        ASSERT_TRUE(stopper->found());
        freezer = stopper.get();
        pg = std::move(stopper);
    }
    HttpSettings http = testHttpSettings();
    // Fewer slots than the 16 players below, so the list requests have to compete with waiting
    // submissions for a place.
    http.maxConnections = 10;
    BoardSettings board;
    // Short against the two seconds of lists, so that waiting submissions run into the timeout
    // while the database is still frozen.
    board.writeTimeout = std::chrono::milliseconds(700);
    RunningServer server(std::move(db), testSiteSettings(), http, board);
    ASSERT_EQ(submit(server.port(), 1, "before"), "TRUE");

    freezer->freeze();
    std::mutex mutex;
    std::set<std::string> acknowledged{"before"};
    std::vector<std::string> refusedNames;
    // Kept apart from refusedNames because only "FALSE #3" promises that nothing was stored. A
    // player who got some other answer, or none, tries again too, but nothing is claimed about the
    // first attempt.
    std::vector<std::int32_t> notStored; // the points of those answered "FALSE #3"
    std::vector<std::thread> players;
    for (int i = 0; i < 16; ++i) {
        players.emplace_back([&, i] {
            const std::string name = "p" + std::to_string(i);
            // The points 100 + i belong to this first attempt alone, since the retries below send
            // 50. A stored row with these points can therefore be traced back to it.
            const std::string answer = submit(server.port(), 100 + i, name);
            // Locked only after the answer has come, so that the submissions wait side by side;
            // taken earlier, the lock would send them one after another.
            std::lock_guard lock(mutex);
            if (answer == "TRUE")
                acknowledged.insert(name);
            else
                refusedNames.push_back(name);
            if (answer == "FALSE #3")
                notStored.push_back(100 + i);
        });
    }
    // Two seconds of lists, and at least twenty of them however slow the machine.
    int lists = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    while (std::chrono::steady_clock::now() < until || lists < 20) {
        const Reply r = get(server.port(), std::string(kScript) + "?from=1&to=11");
        EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK")
            << "list " << lists << " open " << server.http().openConnections() << " timedOut "
            << server.scores().counters().timedOut;
        ++lists;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // From here on the shared containers are used without the mutex. Together they must account
    // for the 16 players and "before", 17 names.
    for (auto &p : players)
        p.join();
    // Every submission was answered while the database still hung, and none holds a slot.
    EXPECT_EQ(refusedNames.size() + acknowledged.size(), 17u);
    EXPECT_TRUE(within(std::chrono::seconds(30),
        [&] {
            return server.http().openConnections() == 0;
        }))
        << server.http().openConnections() << " connections open";

    freezer->thaw();
    // The players try again once the database is back.
    for (const auto &name : refusedNames) {
        // The result is not checked here: a name that never gets through is missing from
        // acknowledged, and the count of 17 below then fails.
        within(std::chrono::seconds(30), [&] {
            if (submit(server.port(), 50, name) != "TRUE") {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return false;
            }
            acknowledged.insert(name);
            return true;
        });
    }
    EXPECT_EQ(acknowledged.size(), 17u);
    // "to" is exclusive, so this asks for ranks 1 to 99, more than enough for the 17 names.
    const std::string list = get(server.port(), std::string(kScript) + "?from=1&to=100").body;
    // The tab and carriage return around the name keep "p1" from being found inside "p10".
    for (const auto &name : acknowledged)
        EXPECT_NE(list.find("\t" + name + "\r"), std::string::npos) << name;
    // What was answered "not stored" is stored nowhere, however the hung writes ended.
    std::string error;
    // Looks into the database itself through a separate connection, not at the list the server
    // gives out.
    auto check =
        openDatabase(databaseLocation(GetParam() == "fake" ? "SQLite" : GetParam(), dir), error);
    ASSERT_TRUE(check) << error;
    auto conn = check->connect(error);
    ASSERT_TRUE(conn) << error;
    const auto rows = conn->loadAll();
    ASSERT_TRUE(rows);
    // A write that timed out for the player could still be carried out after the thaw; a row with
    // these points would show that.
    for (const std::int32_t points : notStored)
        EXPECT_EQ(std::count_if(rows->begin(),
                      rows->end(),
                      [&](const StoredScore &r) {
                          return r.points == points;
                      }),
            0)
            << "answered not stored, but stored: " << points;
}

// The fake needs no setup and always runs. Postgres joins only when TALO_TEST_PG is set and not
// empty; pg is tested for null before it is dereferenced.
std::vector<std::string> freezeKinds()
{
    std::vector<std::string> out{"fake"};
    if (const char *pg = std::getenv("TALO_TEST_PG"); pg && *pg)
        out.push_back("Postgres");
    return out;
}

// The parameter becomes part of the test's name, so each kind must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Db, FrozenDatabase, ::testing::ValuesIn(freezeKinds()), [](const auto &p) {
    return p.param;
});

// The writer's queue has a bound: past it a submission is refused at once, not queued.
TEST(FrozenDatabase, FullQueueRefusesAtOnce)
{
    TempDir dir;
    auto hanging = std::make_unique<HangingDatabase>(openFresh("SQLite", dir));
    HangingDatabase *freezer = hanging.get();
    BoardSettings board;
    board.maxQueue = 2;
    // Far longer than the ten seconds allowed for the refusal below, so a timed-out write cannot
    // pass for a full queue.
    board.writeTimeout = std::chrono::seconds(30);
    RunningServer server(std::move(hanging), testSiteSettings(), testHttpSettings(), board);
    freezer->freeze();
    std::vector<std::thread> waiting;
    for (int i = 0; i < 3; ++i) { // one in the writer's hands, then two in the queue
        waiting.emplace_back([&, i] {
            EXPECT_EQ(submit(server.port(), i, "w" + std::to_string(i)), "TRUE");
        });
        EXPECT_TRUE(within(std::chrono::seconds(30),
            [&] {
                // Each submission must be seen in its place before the next is sent: i = 0 is in
                // flight with 0 queued, i = 1 makes 1 queued, i = 2 makes 2. Only then is the
                // queue known to be full.
                const auto b = server.scores().backlog();
                return b.inFlight == 1 && b.queued == static_cast<std::size_t>(i);
            }))
            << "submission " << i;
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(submit(server.port(), 9, "over"), "FALSE #3");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    // Shows that the refusal came from the full queue, as "FALSE #3" is also the answer in other
    // cases.
    EXPECT_EQ(server.scores().counters().queueFull, 1u);
    // Has to come before the joins: the three threads are still waiting for their "TRUE".
    freezer->thaw();
    for (auto &t : waiting)
        t.join();
}

// With every slot taken, the connection idle longest goes, not the oldest: a browser that
// asked a moment ago on its keep-alive connection stays.
TEST(ConnectionLimit, TheConnectionIdleLongestMakesRoom)
{
    TempDir dir;
    HttpSettings http = testHttpSettings();
    // browser, a and b take all three slots, so the next connection needs one of them to go.
    http.maxConnections = 3;
    RunningServer server(openFresh("SQLite", dir), testSiteSettings(), http);
    // Opened first on purpose: if age decided, this connection would be the one closed.
    const int browser = connectTo(server.port());
    const int a = connectTo(server.port());
    const int b = connectTo(server.port());
    ASSERT_GE(b, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250)); // past a newcomer's grace
    // The request makes browser the most recently active, which leaves a idle longest, then b.
    // HTTP/1.1 keeps the connection open after the answer unless told otherwise.
    ASSERT_TRUE(
        sendAll(browser, "GET /Talo-zezez/Highscore.php?from=1 HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(readUntil(browser, "200 OK").find("200 OK"), std::string::npos);
    // The fourth connection, which must be served and not turned away.
    EXPECT_EQ(get(server.port(), std::string(kScript) + "?from=1").statusLine, "HTTP/1.0 200 OK");
    EXPECT_TRUE(waitClosed(a, 30000));
    // These two must stay open, so the waits are short: they run to their end whenever the test
    // passes.
    EXPECT_FALSE(waitClosed(browser, 100));
    EXPECT_FALSE(waitClosed(b, 10));
    for (int fd : {browser, a, b})
        close(fd);
}

TEST(ConnectionLimit, IPv6ClientsCountPerSlash64)
{
    // The first two addresses differ only in their last 64 bits and share a group; the third
    // differs in the fourth block of 16 bits and gets its own. An IPv4-mapped address counts as
    // the plain IPv4 one, and text that is no address is its own group.
    const std::pair<const char *, const char *> cases[] = {
        {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:1:2:3", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"192.0.2.7", "192.0.2.7"},
        {"not an address", "not an address"},
    };
    for (const auto &[address, group] : cases)
        EXPECT_EQ(limitGroup(address), group) << address;
}

// Error answers speak the client's version: the game sends HTTP/1.0.
TEST(ErrorAnswers, StatusLineInTheRequestsVersion)
{
    TempDir dir;
    RunningServer server(openFresh("SQLite", dir), testSiteSettings(), testHttpSettings());
    // Must be larger than the header size testHttpSettings() allows, or the 431 rows would get
    // another answer.
    const std::string huge(10000, 'x');
    const struct {
        std::string request;
        const char *statusLine;
    } cases[] = {
        {"GET / HTTP/1.0\r\nX-Big: " + huge + "\r\n\r\n", "HTTP/1.0 431"},
        {"GET / HTTP/1.1\r\nX-Big: " + huge + "\r\n\r\n", "HTTP/1.1 431"},
        {"GET / HTTP/1.0\r\nBad Header\r\n\r\n", "HTTP/1.0 400"},
        {"POST / HTTP/1.0\r\nContent-Length: 1\r\n\r\nx", "HTTP/1.0 405"},
    };
    for (const auto &c : cases) {
        const std::string answer = exchange(server.port(), c.request);
        // Twelve characters cover the version and the code, as in "HTTP/1.0 431"; the reason
        // phrase is left open. An empty answer gives an empty string here and fails the comparison
        // without throwing.
        EXPECT_EQ(answer.substr(0, 12), c.statusLine) << answer;
    }
}

// A file system with no space left: after a clean stop the server starts again, answers the
// lists from what is stored and refuses submissions until there is space again.
TEST(FullDisk, StartsReadOnlyAndServesTheLists)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    TempDir dir;
    const auto mountPoint = dir.path() / "disk";
    std::filesystem::create_directory(mountPoint);
    // The small size lets the disk be filled quickly. Even root may be refused a mount, for
    // example in a container, and the test is then skipped.
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Unmounts on every way out, including a failed ASSERT. It is declared after dir and before
    // the later database and server, so they are destroyed first and the directory last.
    // MNT_DETACH lets the unmount succeed even if a file there is still open.
    struct Unmount {
        std::filesystem::path path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const std::string file = (mountPoint / "scores.sqlite").string();
    std::string error;
    {
        auto db = openDatabase(file, error);
        ASSERT_TRUE(db) << error;
        // The end of this block destroys the server, which is the clean stop the test needs.
        RunningServer server(std::move(db), testSiteSettings(), testHttpSettings());
        ASSERT_EQ(submit(server.port(), 70, "Ada"), "TRUE");
        ASSERT_EQ(submit(server.port(), 50, "Bo"), "TRUE");
    }
    // SQLite deletes the write-ahead log when the last connection closes cleanly, so the two
    // scores are now in the main file alone.
    ASSERT_FALSE(std::filesystem::exists(file + "-wal"));
    {
        // Fill it up.
        std::ofstream filler(mountPoint / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        // Ends when a write fails for lack of space, after at most 1 MiB / 4096 = 256 blocks.
        while (filler.write(block.data(), block.size()))
            ;
    }
    // Opening has to succeed with the disk still full; only writing may fail.
    auto db = openDatabase(file, error);
    ASSERT_TRUE(db) << error;
    RunningServer server(std::move(db), testSiteSettings(), testHttpSettings());
    EXPECT_FALSE(server.scores().writable());
    EXPECT_EQ(get(server.port(), std::string(kScript) + "?from=1").body, "70\tAda\r50\tBo\r");
    EXPECT_EQ(submit(server.port(), 90, "Cy"), "FALSE #3");
    std::filesystem::remove(mountPoint / "filler");
    // The same server takes the score once there is space, with no restart in between.
    EXPECT_EQ(submit(server.port(), 90, "Cy"), "TRUE");
    EXPECT_TRUE(server.scores().writable());
    EXPECT_EQ(
        get(server.port(), std::string(kScript) + "?from=1").body, "90\tCy\r70\tAda\r50\tBo\r");
}

// The metrics page is what Prometheus reads, and real traffic moves the counters it should.
TEST(MetricsPage, PromtoolAcceptsItAndSubmissionsMoveIt)
{
    TempDir dir;
    Metrics metrics;
    HttpSettings http = testHttpSettings();
    // Lets the two idle connections below use up the share of one address, so that the third is
    // refused.
    http.maxPerPeer = 2;
    // The game server writes to metrics and the site below reads the same object, so it must
    // outlive both.
    RunningServer server(openFresh("SQLite", dir), testSiteSettings(), http, {}, &metrics);
    MetricsSite site(metrics, server.scores());
    // A second server with its own port. It is given no metrics, so the scrapes do not add to the
    // numbers they read.
    HttpServer page(site, testHttpSettings());
    std::string error;
    // Listening comes before the thread starts, so the port is ready for the first scrape.
    ASSERT_TRUE(page.listen(error)) << error;
    std::thread serving([&] {
        page.run();
    });
    const auto scrape = [&] {
        Reply r = parseReply(exchange(page.port(), "GET /metrics HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(r.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
        return r.body;
    };
    // The counter must be on the page with the value 0 before anything has moved it.
    const std::string before = scrape();
    EXPECT_NE(before.find("\ntalo_submissions_stored_total 0\n"), std::string::npos) << before;

    ASSERT_EQ(submit(server.port(), 10, "Ada"), "TRUE");
    ASSERT_EQ(
        get(server.port(), std::string(kScript) + "?Points=1&Name=x&Key=wrong").body, "FALSE #2");
    ASSERT_EQ(get(server.port(), std::string(kScript) + "?from=1").statusLine, "HTTP/1.0 200 OK");
    // Two idle connections from one address, and a third it may not open.
    const int idle[2] = {connectTo(server.port()), connectTo(server.port())};
    // Over the limit the connection is closed without any answer, hence the empty string.
    EXPECT_EQ(exchange(server.port(), gameRequest("/")), "");
    for (int fd : idle)
        close(fd);
    // The server sees the idle ones closed on its own threads.
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
        // Without this wait the last scrape could come before both closes are counted, and the
        // "client" and open-connection lines would not match.
        return metrics.openConnections() == 0;
    }));
    const std::string after = scrape();
    // The leading newline ties each entry to the start of a line, and a trailing one keeps 1 from
    // matching 10; entries without it have values that vary. Three connections count as
    // "answered": the stored submission, the one with the wrong key and the list. The two idle
    // ones count as "client", the third from that address as "per_address".
    for (const char *line : {"\ntalo_submissions_stored_total 1\n",
             "\ntalo_http_request_duration_seconds_count{route=\"submit\",status=\"200\"} 1\n",
             "\ntalo_http_request_duration_seconds_bucket{route=\"list\",status=\"200\","
             "le=\"+Inf\"} 1\n",
             "\ntalo_http_connections_refused_total{reason=\"per_address\"} 1\n",
             "\ntalo_http_connections_closed_total{reason=\"answered\"} 3\n",
             "\ntalo_http_connections_closed_total{reason=\"client\"} 2\n",
             "\ntalo_http_connections_open 0\n",
             "\ntalo_writer_queued_submissions 0\n",
             "\ntalo_writer_in_flight_submissions 0\n",
             "\ntalo_submissions_deadline_total 0\n",
             "\ntalo_ranking_loaded 1\n",
             "\ntalo_build_info{version=\"",
             "\nprocess_resident_memory_bytes ",
             "\nprocess_open_fds ",
             "\nprocess_cpu_seconds_total ",
             "\nprocess_start_time_seconds ",
             "\ntalo_submissions_refused_total{reason=\"key\"} 1\n",
             "\ntalo_http_requests_total{route=\"submit\",status=\"200\"} 1\n",
             "\ntalo_http_requests_total{route=\"submit\",status=\"403\"} 1\n",
             "\ntalo_http_requests_total{route=\"list\",status=\"200\"} 1\n",
             "\ntalo_batch_size_count 1\n",
             "\ntalo_batch_commit_seconds_count 1\n",
             "\ntalo_ranking_scores 1\n",
             "\ntalo_database_writable 1\n"})
        EXPECT_NE(after.find(line), std::string::npos) << line << after;
    for (const char *zero : {"\nprocess_resident_memory_bytes 0\n", "\nprocess_open_fds 0\n"})
        EXPECT_EQ(after.find(zero), std::string::npos) << zero;

    // The man page's table names every family the page carries.
    std::ifstream manFile(TALO_SOURCE_DIR "/data/talo-zezez-server.8");
    // If the man page cannot be read this is empty, and the check below fails for each family
    // instead of passing unnoticed.
    const std::string man(
        (std::istreambuf_iterator<char>(manFile)), std::istreambuf_iterator<char>());
    std::istringstream families(after);
    for (std::string line; std::getline(families, line);) {
        if (line.rfind("# TYPE ", 0) != 0)
            continue;
        // The name starts after the 7 characters of "# TYPE " and ends at the next space. For "#
        // TYPE talo_ranking_loaded " that space is at 26, so 26 - 7 = 19 characters are taken.
        const std::string name = line.substr(7, line.find(' ', 7) - 7);
        EXPECT_NE(man.find("\n.BR " + name + " \""), std::string::npos) << name;
    }

    const Reply health = parseReply(exchange(page.port(), "GET /healthz HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(health.statusLine, "HTTP/1.0 200 OK");
    // run() has to be told to return before the join, which would otherwise wait forever.
    page.stop();
    serving.join();

    // Comes last so that a machine without promtool still makes all the checks above, and after
    // the join, because leaving with a running thread would end the whole program.
    if (std::system("command -v promtool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "promtool (package prometheus) is not installed";
    const auto file = dir.path() / "metrics.txt";
    // The temporary stream is closed at the end of this statement, so promtool finds the complete
    // file.
    std::ofstream(file, std::ios::binary) << after;
    const std::string check = "promtool check metrics < '" + file.string() + "' > '"
        + (dir.path() / "promtool.log").string() + "' 2>&1";
    // Zero only if the command ran and exited with 0; its output goes to the log, which is read
    // back for the failure message.
    const int rc = std::system(check.c_str());
    std::ifstream log(dir.path() / "promtool.log");
    const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rc, 0) << said;
}

} // namespace
} // namespace talo::server::test
