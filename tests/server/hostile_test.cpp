// Slow, huge, idle and malformed clients: the server cuts them off and keeps answering others.

#include "test_support.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace talo::server::test
{
namespace
{

class HostileClients : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HttpSettings http = testHttpSettings();
        http.requestTimeout = std::chrono::milliseconds(1000);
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

    TempDir dir_;
    std::unique_ptr<RunningServer> server_;
};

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

// A thousand connections that send nothing do not crowd out a game.
TEST_F(HostileClients, ThousandIdleConnections)
{
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur < 2200 && lim.rlim_max >= 2200) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < 2200)
        GTEST_SKIP() << "this system allows only " << lim.rlim_cur << " open files";

    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        const int fd = connectTo(server_->port());
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // Make sure the server has taken them all in before asking.
    for (int i = 0; i < 200 && server_->http().openConnections() < 1000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(server_->http().openConnections(), 1000);
    expectOthersServed();
    for (int fd : idle)
        close(fd);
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
        EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 400", 0) == 0) << request << answer;
    }
    const Reply r = parseReply(exchange(
        server_->port(), gameRequest("/Talo-zezez/Highscore.php?Points=1&Name=%ZZ&Key=x")));
    EXPECT_EQ(r.body, "FALSE #2");
    expectOthersServed();
}

} // namespace
} // namespace talo::server::test
