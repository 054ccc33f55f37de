#include "net/http_get.h"

#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{

using talo::net::bodyOf;
using talo::net::fetch;
using talo::net::hostOf;
using talo::net::httpGet;
using talo::net::HttpOptions;
using talo::net::Reach;
using talo::net::successBody;
using talo::test::LoopbackServer;
using talo::test::okReply;
using talo::test::Reply;
using talo::test::ReplyStep;
using talo::test::trickle;

const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n";

long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start)
        .count();
}

// A listening socket on 127.0.0.1 that never accepts; closed by the destructor.
struct Listener {
    explicit Listener(int backlog)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(fd, backlog);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
        port = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    int fd = -1;
    int port = 0;
};

struct HostCase {
    const char *address;
    const char *host;
};

// Port, user part and query never end up in the host.
TEST(HostOf, TakesTheHostOutOfTheAddress)
{
    const HostCase cases[] = {
        {"http://localhost/Talo-zezez/Highscore.php?from=1", "localhost"},
        {"http://localhost:8080/x", "localhost"},
        {"http://player:secret@score.test:81/x", "score.test"},
        {"http://score.test/x?Name=a:b@c.test", "score.test"},
        {"http://score.test?Name=a@c.test/x", "score.test"},
        {"http://score.test", "score.test"},
        {"http:///x", ""},
        {"localhost/Talo-zezez/Highscore.php", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hostOf(c.address), c.host) << c.address;
}

struct BodyCase {
    std::string answer;
    std::string body;
};

TEST(BodyOf, StartsAfterTheFirstLfCrPair)
{
    const BodyCase cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nTRUE", "TRUE"},
        {"TRUE", "TRUE"},
        {"HTTP/1.1 200 OK\nServer: x\n\nTRUE", "HTTP/1.1 200 OK\nServer: x\n\nTRUE"},
        {"HTTP/1.1 200 OK\r\n\r\n", ""},
        {"HTTP/1.1 200 OK\r\n\r", ""},
        // The byte after LF CR is skipped whatever it is.
        {"a\n\rXbody", "body"},
        {"a\r\n\r\n1\r\n\r\n2", "1\r\n\r\n2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bodyOf(c.answer), c.body) << c.answer;
}

// Only a 2xx status line and a header closed by a blank line let the body through.
TEST(SuccessBody, NeedsA2xxStatusAndTheBlankLine)
{
    const BodyCase cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nTRUE", "TRUE"},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n100\tAnna\r", "100\tAnna\r"},
        {"HTTP/1.1 203 Non-Authoritative Information\r\n\r\nx", "x"},
        {"HTTP/1.0 200\r\n\r\nx", "x"},
        {"HTTP/2.0 299 Odd\r\n\r\nx", "x"},
        {"HTTP/1.0 500 Internal Server Error\r\n\r\nTRUE", ""},
        {"HTTP/1.0 404 Not Found\r\n\r\n100\tAnna\r", ""},
        {"HTTP/1.0 302 Found\r\nLocation: /\r\n\r\nTRUE", ""},
        {"HTTP/1.0 2000 OK\r\n\r\nx", ""},
        {"HTTP/1.0 20 OK\r\n\r\nx", ""},
        {"HTTP/1.0 2x0 OK\r\n\r\nx", ""},
        {"HTTP/1.0  200 OK\r\n\r\nx", ""},
        {"HTTP/. 200 OK\r\n\r\nx", ""},
        {"HTTPS/1.0 200 OK\r\n\r\nx", ""},
        {"http/1.0 200 OK\r\n\r\nx", ""},
        {" HTTP/1.0 200 OK\r\n\r\nx", ""},
        {"TRUE", ""},
        {"100\tAnna\r90\tBen\r", ""},
        {"HTTP/1.0 200 OK", ""},
        {"HTTP/1.0 200 OK\r\nServer: t\r\n100\tAnna\r", ""},
        {"HTTP/1.0 200 OK\nServer: t\n\nTRUE", ""},
        {"HTTP/1.0 200 OK\r\n\rTRUE", ""},
        {"HTTP/1.0 200 OK\r\n\r", ""},
        {"HTTP/1.0 200 OK\r\n\r\n", ""},
        {std::string("\0\xFF\x01garbage\r\n\r\nTRUE", 18), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(successBody(c.answer), c.body) << c.answer;
}

class HttpGetTest : public ::testing::Test
{
protected:
    HttpGetTest() { options.port = server.port(); }

    std::string get(const std::string &address, int timeoutMs = 2000)
    {
        return httpGet(address, timeoutMs, options);
    }

    LoopbackServer server;
    HttpOptions options;
};

// The address goes into the request line whole; the port override only changes where the
// client connects.
TEST_F(HttpGetTest, SendsTheAddressUnchangedWithNoHeaderLines)
{
    const std::string addresses[] = {
        "http://localhost/Talo-zezez/Highscore.ph", // 40 characters
        "http://localhost:8080/Talo-zezez/Highscore.php?from=1",
        "http://127.0.0.1/x?Name=a:b@nohost.invalid:99",
        "http://player@127.0.0.1:1/x",
    };
    for (const auto &address : addresses) {
        server.queue(okReply("TRUE"));
        EXPECT_EQ(get(address), "TRUE") << address;
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), std::size(addresses));
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i], "GET " + addresses[i] + " HTTP/1.0\r\n\r\n");
    ASSERT_EQ(addresses[0].size(), 40u);
    EXPECT_EQ(requests[0].size(), 57u);
}

struct AnswerCase {
    const char *what;
    Reply reply;
    std::string body;
};

TEST_F(HttpGetTest, ReturnsTheBodyOfWhatTheServerSent)
{
    const AnswerCase cases[] = {
        {"status, header, blank line",
            {ReplyStep::send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nTRUE")},
            "TRUE"},
        {"pieces with pauses",
            {ReplyStep::send("HTTP/1.0 200 OK\r"),
                ReplyStep::pause(30),
                ReplyStep::send("\n\r\n100\tAn"),
                ReplyStep::pause(30),
                ReplyStep::send("na\r90\tBen\r")},
            "100\tAnna\r90\tBen\r"},
        {"bytes kept as they are", okReply(std::string("M\xFC\0x", 4)), std::string("M\xFC\0x", 4)},
        {"no header at all", {ReplyStep::send("TRUE")}, ""},
        {"lines ending in LF alone", {ReplyStep::send("HTTP/1.0 200 OK\nServer: t\n\nTRUE")}, ""},
        {"ends right after LF CR", {ReplyStep::send("HTTP/1.0 200 OK\r\n\r")}, ""},
        {"server error", {ReplyStep::send("HTTP/1.1 500 Internal Server Error\r\n\r\nTRUE")}, ""},
        {"garbage", {ReplyStep::send("\x16\x03\x01 garbage\r\n\r\n100\tAnna\r")}, ""},
    };
    for (const auto &c : cases) {
        server.queue(c.reply);
        EXPECT_EQ(get("http://127.0.0.1/x"), c.body) << c.what;
    }
}

// A server that never answers costs the time-out, not more.
TEST_F(HttpGetTest, SilentServerGivesEmptyTextAfterTheTimeout)
{
    server.queue({ReplyStep::pause(5000)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get("http://127.0.0.1/x", 200), "");
    const auto elapsed = msSince(start);
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 3000);
    EXPECT_EQ(server.requests().size(), 1u);
}

// A server that hangs up without a word has answered: the request fails then, not at the
// time-out.
TEST_F(HttpGetTest, ServerClosingWithoutAByteFailsAtOnce)
{
    server.setRequestLinger(0);
    server.queue({});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get("http://127.0.0.1/x", 4000), "");
    EXPECT_LT(msSince(start), 2000);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Text received before a stall is not trusted: the list would be cut short.
TEST_F(HttpGetTest, StallInTheMiddleOfTheAnswerFails)
{
    options.readSilenceMs = 200;
    server.queue({ReplyStep::send(kOk + "100\tAnna\r"), ReplyStep::pause(5000)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get("http://127.0.0.1/x"), "");
    EXPECT_LT(msSince(start), 3000);
}

TEST_F(HttpGetTest, AnswerLongerThanTheCapFails)
{
    options.maxAnswerBytes = kOk.size() + 100000;
    server.queue({ReplyStep::send(kOk), ReplyStep::flood(100000)});
    EXPECT_EQ(get("http://127.0.0.1/x").size(), 100000u);
    server.queue({ReplyStep::send(kOk), ReplyStep::flood(100001)});
    EXPECT_EQ(get("http://127.0.0.1/x"), "");

    // With the built-in cap, a flood is cut off long before it ends.
    options = HttpOptions{};
    options.port = server.port();
    server.queue({ReplyStep::flood(std::size_t{1} << 30)});
    EXPECT_EQ(get("http://127.0.0.1/x"), "");
}

// A server that sends a byte a second never gets to hold the game: the request ends at its
// deadline, and what came by then is not taken for the answer, whether the trickle starts in
// the body or in the status line.
TEST(HttpGet, TricklingServerIsLeftAtTheDeadline)
{
    const Reply bodyTrickle = [] {
        Reply reply{ReplyStep::send(kOk)};
        const Reply body = trickle("100\tAnna\r90\tBen\r", 1000);
        reply.insert(reply.end(), body.begin(), body.end());
        return reply;
    }();
    for (const Reply &reply : {bodyTrickle, trickle(kOk + "TRUE", 1000)}) {
        LoopbackServer server; // one each: the server keeps trickling to the closed socket
        server.queue(reply);
        HttpOptions options;
        options.port = server.port();
        options.deadlineExtraMs = 1500;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(httpGet("http://127.0.0.1/x", 500, options), "");
        const auto elapsed = msSince(start);
        EXPECT_GE(elapsed, 1900);
        // Far short of the trickle's end (17 s and more), with room for a loaded machine.
        EXPECT_LT(elapsed, 8000);
    }
}

// Only a request that never left the game counts as unreached: once it is sent, the server
// may have acted on it, whatever became of the answer.
TEST_F(HttpGetTest, TellsHowFarTheRequestGot)
{
    struct Case {
        const char *what;
        Reply reply;
        Reach reach;
        std::string body;
        int status = 0;
        std::string refusalBody;
    };
    const Case cases[] = {
        {"answered", okReply("TRUE"), Reach::Answered, "TRUE", 200, ""},
        {"error status",
            {ReplyStep::send("HTTP/1.0 429 Too Many\r\n\r\nFALSE #3")},
            Reach::Answered,
            "",
            429,
            "FALSE #3"},
        {"closed without a byte", {}, Reach::Unanswered, "", 0, ""},
        {"cut off",
            {ReplyStep::send(kOk), ReplyStep::flood(1 << 20)},
            Reach::Unanswered,
            "",
            0,
            ""},
        {"silent", {ReplyStep::pause(1000)}, Reach::Unanswered, "", 0, ""}, // last: it holds the
                                                                            // server
    };
    options.maxAnswerBytes = 1000;
    for (const Case &c : cases) {
        server.queue(c.reply);
        const auto result = fetch("http://127.0.0.1/x", 200, options);
        EXPECT_EQ(result.reach, c.reach) << c.what;
        EXPECT_EQ(result.body, c.body) << c.what;
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(result.refusalBody, c.refusalBody) << c.what;
    }
    EXPECT_EQ(server.requests().size(), std::size(cases));
    EXPECT_EQ(fetch("no address", 200, options).reach, Reach::Unreached);
}

TEST(HttpGet, RefusedConnectionReturnsAtOnce)
{
    HttpOptions options;
    {
        const Listener closed(1);
        options.port = closed.port;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto result = fetch("http://127.0.0.1/x", 5000, options);
    EXPECT_LT(msSince(start), 2000);
    EXPECT_EQ(result.body, "");
    EXPECT_EQ(result.reach, Reach::Unreached);
}

// A host that swallows the connection attempt must not hold the game for minutes.
TEST(HttpGet, ConnectGivesUpAfterTheConnectTimeout)
{
    const Listener full(0); // never accepts: once its queue is full, further attempts hang
    std::vector<int> fillers;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(full.port));
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    }
    // The queue is full once the first is connected.
    pollfd connected{fillers[0], POLLOUT, 0};
    ASSERT_EQ(::poll(&connected, 1, 30000), 1);

    HttpOptions options;
    options.port = full.port;
    options.connectTimeoutMs = 200;
    const auto start = std::chrono::steady_clock::now();
    const auto result = fetch("http://127.0.0.1/x", 5000, options);
    EXPECT_EQ(result.body, "");
    EXPECT_EQ(result.reach, Reach::Unreached);
    const auto elapsed = msSince(start);
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 3000);
    for (int fd : fillers)
        ::close(fd);
}

// A peer that resets while the request is still going out must not kill the game.
TEST(HttpGet, PeerResetDuringSendFailsWithoutSigpipe)
{
    Listener listener(4);
    std::thread peer([&] {
        // Half-close first, so the reset that follows turns the client's next send into EPIPE.
        const int fd = ::accept(listener.fd, nullptr, nullptr);
        ::shutdown(fd, SHUT_WR);
        std::vector<char> buffer(64 * 1024);
        ::recv(fd, buffer.data(), buffer.size(), MSG_WAITALL);
        ::close(fd); // unread data left: the kernel answers with a reset
    });
    HttpOptions options;
    options.port = listener.port;
    const std::string address = "http://127.0.0.1/" + std::string(16 << 20, 'a');
    EXPECT_EQ(httpGet(address, 5000, options), "");
    peer.join();
}

TEST(HttpGet, UnusableAddressOrPortFails)
{
    HttpOptions options;
    options.port = 0;
    EXPECT_EQ(httpGet("http://127.0.0.1/x", 100, options), "");
    options.port = 65536;
    EXPECT_EQ(httpGet("http://127.0.0.1/x", 100, options), "");
    EXPECT_EQ(httpGet("127.0.0.1/x", 100), "");
    EXPECT_EQ(httpGet("", 100), "");
}

} // namespace
