// Slow, huge, idle and malformed clients: the server cuts them off and keeps answering others.

#include "server/test_support.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>

namespace talo::server::test
{
namespace
{

constexpr int kPerAddress = 32;

class HostileClients : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HttpSettings http = testHttpSettings();
        http.requestTimeout = std::chrono::milliseconds(1000);
        http.maxPerPeer = kPerAddress;
        server_ =
            std::make_unique<RunningServer>(openFresh("SQLite", dir_), testSiteSettings(), http);
    }
    // A well-behaved game asking for the list gets its answer.
    void expectOthersServed()
    {
        const Reply r =
            parseReply(exchange(server_->port(), gameRequest("/Talo-zezez/Highscore.php?from=1")));
        EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    }

    std::string list()
    {
        return parseReply(
            exchange(server_->port(), gameRequest("/Talo-zezez/Highscore.php?from=1")))
            .body;
    }

    TempDir dir_;
    std::unique_ptr<RunningServer> server_;
};

std::string submit(unsigned short port, std::int32_t points, std::string_view name)
{
    return parseReply(test::exchange(port,
                          gameRequest("/Talo-zezez/Highscore.php" + submissionQuery(points, name))))
        .body;
}

// A request that never ends, trickling one byte at a time, is cut off after the time to
// receive a request, however busy it keeps the line.
TEST_F(HostileClients, NeverEndingRequestIsCutOff)
{
    const int fd = connectTo(server_->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET / HTTP/1.1\r\nX-Slow: "));
    expectOthersServed();
    bool closed = false;
    const auto start = std::chrono::steady_clock::now();
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        if (!sendAll(fd, "a"))
            closed = true;
        else
            closed = waitClosed(fd, 100);
    }
    EXPECT_TRUE(closed);
    close(fd);
    expectOthersServed();
}

// A request line of 1 MB is refused early instead of being buffered.
TEST_F(HostileClients, HugeRequestLineIsRefused)
{
    const int fd = connectTo(server_->port());
    ASSERT_GE(fd, 0);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const std::string line = "GET /" + std::string(1 << 20, 'a') + " HTTP/1.0\r\n\r\n";
    // The server may close while we still send; either way it must not take it all in.
    const bool sentAll = sendAll(fd, line);
    const std::string answer = readAll(fd, 5000);
    close(fd);
    EXPECT_TRUE(!sentAll || answer.rfind("HTTP/1.1 431", 0) == 0 || answer.empty()) << answer;
    EXPECT_EQ(answer.find("200 OK"), std::string::npos);
    expectOthersServed();

    // The same for many header lines that each stay small.
    std::string many = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 100; ++i)
        many += "X-" + std::to_string(i) + ": y\r\n";
    EXPECT_EQ(parseReply(exchange(server_->port(), many + "\r\n")).statusLine,
        "HTTP/1.1 431 Request Header Fields Too Large");
}

bool raiseFileLimit(rlim_t wanted)
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return false;
    if (lim.rlim_cur < wanted && lim.rlim_max >= wanted) {
        lim.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &lim);
        getrlimit(RLIMIT_NOFILE, &lim);
    }
    return lim.rlim_cur >= wanted;
}

// One address that opens connection after connection gets its share, and the game from
// another address still gets its Top 10.
TEST_F(HostileClients, OneAddressCannotTakeEverySlot)
{
    if (!raiseFileLimit(5400))
        GTEST_SKIP() << "this system allows too few open files";
    ASSERT_EQ(submit(server_->port(), 7, "Eva"), "TRUE");

    std::vector<int> flood;
    for (int i = 0; i < 5000; ++i) {
        const int fd = connectTo(server_->port(), "127.0.0.2");
        ASSERT_GE(fd, 0) << i;
        flood.push_back(fd);
    }
    const Reply top = parseReply(
        exchange(server_->port(), gameRequest("/Talo-zezez/Highscore.php?from=1&to=11")));
    EXPECT_EQ(top.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(top.body, "7\tEva\r");
    EXPECT_LE(server_->http().openConnections(), kPerAddress + 1);
    for (int fd : flood)
        close(fd);
}

// When every slot is taken by connections that send nothing, the one that waited longest
// makes room and the newcomer is answered.
TEST(ConnectionLimit, IdleConnectionsMakeRoomForANewcomer)
{
    TempDir dir;
    HttpSettings http = testHttpSettings();
    http.maxConnections = 20;
    http.maxPerPeer = 1000;
    RunningServer server(openFresh("SQLite", dir), testSiteSettings(), http);
    std::vector<int> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(connectTo(server.port(), "127.0.0.2"));
        ASSERT_GE(idle.back(), 0);
    }
    within(std::chrono::seconds(30), [&] {
        return server.http().openConnections() == 20;
    });
    ASSERT_EQ(server.http().openConnections(), 20);
    EXPECT_EQ(parseReply(exchange(server.port(), gameRequest("/Talo-zezez/Highscore.php?from=1")))
                  .statusLine,
        "HTTP/1.0 200 OK");
    // The one that waited longest went; the others stay.
    EXPECT_TRUE(waitClosed(idle[0], 30000));
    EXPECT_FALSE(waitClosed(idle[1], 200));
    EXPECT_FALSE(waitClosed(idle[19], 10));
    for (int fd : idle)
        close(fd);
}

// HEAD answers the headers a GET would get and stores nothing.
TEST_F(HostileClients, HeadStoresNothing)
{
    const std::string submission = "/Talo-zezez/Highscore.php" + submissionQuery(42, "Eva");
    const Reply head = parseReply(
        exchange(server_->port(), "HEAD http://localhost" + submission + " HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(head.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(head.headers.at("content-length"), "4");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(list(), "\n");

    ASSERT_EQ(submit(server_->port(), 42, "Eva"), "TRUE");
    const Reply listHead = parseReply(exchange(
        server_->port(), "HEAD http://localhost/Talo-zezez/Highscore.php?from=1 HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(listHead.headers.at("content-length"), "7");
    EXPECT_EQ(listHead.body, "");
    for (const char *method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
        const Reply r = parseReply(exchange(server_->port(),
            std::string(method) + " http://localhost" + submission + " HTTP/1.0\r\n\r\n"));
        EXPECT_EQ(r.statusLine, "HTTP/1.0 405 Method Not Allowed") << method;
        EXPECT_EQ(r.headers.count("allow") ? r.headers.at("allow") : "", "GET, HEAD") << method;
    }
    EXPECT_EQ(list(), "42\tEva\r");
}

// One address may submit only so often; over it, nothing is stored. Others are not affected.
TEST(SubmissionLimit, OverTheLimitNothingIsStored)
{
    TempDir dir;
    SiteSettings site = testSiteSettings();
    site.submissionsPerMinute = 3;
    RunningServer server(openFresh("SQLite", dir), site, testHttpSettings());
    const auto submitFrom = [&](const char *source, int points) {
        return parseReply(exchange(server.port(),
                              gameRequest("/Talo-zezez/Highscore.php"
                                  + submissionQuery(points, "p" + std::to_string(points))),
                              source))
            .body;
    };
    for (int points = 1; points <= 3; ++points)
        EXPECT_EQ(submitFrom("127.0.0.1", points), "TRUE");
    EXPECT_EQ(submitFrom("127.0.0.1", 4), "FALSE #3");
    EXPECT_EQ(submitFrom("127.0.0.1", 5), "FALSE #3");
    EXPECT_EQ(submitFrom("127.0.0.2", 6), "TRUE");
    EXPECT_EQ(server.scores().listBody(1, 10), "6\tp6\r3\tp3\r2\tp2\r1\tp1\r");
}

// The bucket refills over the minute, and a refusal is reported once per address and minute.
TEST(SubmissionLimit, RefillsAndLogsOncePerMinute)
{
    using namespace std::chrono;
    SubmissionLimit limit(60);
    const auto t0 = steady_clock::now();
    bool first = false;
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(limit.allow("a", t0, first));
    EXPECT_FALSE(limit.allow("a", t0, first));
    EXPECT_TRUE(first);
    EXPECT_FALSE(limit.allow("a", t0 + milliseconds(500), first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(limit.allow("a", t0 + milliseconds(1500), first)); // one a second
    EXPECT_FALSE(limit.allow("a", t0 + milliseconds(1600), first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(limit.allow("b", t0 + milliseconds(1600), first)); // another address

    // A minute later the bucket is full again, and the next refusal is reported again.
    const auto t1 = t0 + seconds(62);
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(limit.allow("a", t1, first)) << i;
    EXPECT_FALSE(limit.allow("a", t1, first));
    EXPECT_TRUE(first);
}

// A flood of fresh addresses (forwarded ones, or an IPv6 /64 each) fills the table of buckets:
// what goes to make room are the addresses with the most left, never one that used its share.
TEST(SubmissionLimit, AFullTableKeepsTheExhaustedAddresses)
{
    using namespace std::chrono;
    SubmissionLimit limit(5, 64);
    const auto t0 = steady_clock::now();
    bool first = false;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(limit.allow("exhausted", t0, first));
    ASSERT_TRUE(limit.allow("half", t0, first));
    ASSERT_TRUE(limit.allow("half", t0, first));
    ASSERT_TRUE(limit.allow("half", t0, first));
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(limit.allow("fresh" + std::to_string(i), t0 + milliseconds(i), first)) << i;
    const auto later = t0 + seconds(1);
    EXPECT_FALSE(limit.allow("exhausted", later, first));
    EXPECT_TRUE(limit.allow("half", later, first));
    EXPECT_TRUE(limit.allow("half", later, first));
    EXPECT_FALSE(limit.allow("half", later, first));
}

// Another process holding the write lock delays only submissions: lists keep answering, the
// submission fails after its deadline, and once the lock is gone scores are stored again.
TEST(LockedDatabase, ListsAnswerWhileSubmissionsWait)
{
    TempDir dir;
    BoardSettings board;
    board.writeTimeout = std::chrono::milliseconds(1500);
    RunningServer server(openFresh("SQLite", dir), testSiteSettings(), testHttpSettings(), board);
    ASSERT_EQ(submit(server.port(), 5, "before"), "TRUE");

    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "scores.sqlite").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    std::atomic<bool> answered{false};
    std::string blocked;
    std::thread submitter([&] {
        blocked = submit(server.port(), 9, "blocked");
        answered = true;
    });
    int listsWhileWaiting = 0;
    while (!answered) {
        const std::string body =
            parseReply(exchange(server.port(), gameRequest("/Talo-zezez/Highscore.php?from=1")))
                .body;
        ASSERT_EQ(body, "5\tbefore\r");
        if (!answered)
            ++listsWhileWaiting;
    }
    submitter.join();
    EXPECT_EQ(blocked, "FALSE #3");
    EXPECT_GE(listsWhileWaiting, 10);

    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(submit(server.port(), 9, "after"), "TRUE");
    EXPECT_EQ(server.scores().listBody(1, 10), "9\tafter\r5\tbefore\r");
}

// Malformed requests get an error answer and leave the server as it was.
TEST_F(HostileClients, MalformedRequests)
{
    for (const char *request : {"GARBAGE\r\n\r\n",
             "GET / HTTP/9.9\r\n\r\n",
             "GET /\x01 HTTP/1.0\r\n\r\n",
             "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
             "\r\n\r\n\r\n"}) {
        const std::string answer = exchange(server_->port(), request);
        // An error answer speaks the request's version when its request line shows it.
        const bool old = std::string_view(request).find(" HTTP/1.0") != std::string_view::npos;
        EXPECT_TRUE(answer.empty() || answer.rfind(old ? "HTTP/1.0 400" : "HTTP/1.1 400", 0) == 0)
            << request << answer;
    }
    const Reply r = parseReply(exchange(
        server_->port(), gameRequest("/Talo-zezez/Highscore.php?Points=1&Name=%ZZ&Key=x")));
    EXPECT_EQ(r.body, "FALSE #2");
    expectOthersServed();
}

} // namespace
} // namespace talo::server::test
