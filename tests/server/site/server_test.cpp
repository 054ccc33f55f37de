// The server end to end over loopback, once per database kind.

#include "server/test_support.h"

#include "net/score_list.h"
#include "net/score_service.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace talo::server::test
{
namespace
{

constexpr const char *kScript = "/Talo-zezez/Highscore.php";

class ServerTest : public ::testing::TestWithParam<std::string>
{
protected:
    void start(SiteSettings site = testSiteSettings())
    {
        server_ =
            std::make_unique<RunningServer>(openFresh(GetParam(), dir_), site, testHttpSettings());
    }

    Reply get(const std::string &pathAndQuery)
    {
        return parseReply(exchange(server_->port(), gameRequest(pathAndQuery)));
    }
    std::string submit(std::int32_t points, std::string_view name)
    {
        return get(kScript + submissionQuery(points, name)).body;
    }
    std::string list(const std::string &query = "?from=1") { return get(kScript + query).body; }

    TempDir dir_;
    std::unique_ptr<RunningServer> server_;
};

// The game's own request (absolute address, HTTP/1.0, no Host) is stored and then listed;
// the answer carries type and length and the connection ends with it.
TEST_P(ServerTest, GameSubmissionIsStoredAndListed)
{
    start();
    const std::string raw =
        exchange(server_->port(), gameRequest(kScript + submissionQuery(120, "Anna B")));
    const Reply r = parseReply(raw);
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.body, "TRUE");
    EXPECT_EQ(r.headers.at("content-length"), "4");
    EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=windows-1252");

    EXPECT_EQ(submit(5, "M\xFCller"), "TRUE");
    EXPECT_EQ(submit(0, ""), "TRUE");
    // Names the game leaves unencoded (/ ? : @) and the ones it encodes (& = + % " \ and blanks).
    EXPECT_EQ(submit(7, "a/b?c:d@e & f=g+h% \"\\{}"), "TRUE");
    EXPECT_EQ(list(), "120\tAnna B\r7\ta/b?c:d@e & f=g+h% \"\\{}\r5\tM\xFCller\r0\t\r");
}

// The game's own client: its scores are taken, a forged key and a TAB in the name are not,
// and its list download reads back what was stored.
TEST_P(ServerTest, GameClientKeyCheck)
{
    start();
    net::HttpScoreService game("localhost", kKeyText, server_->port());
    EXPECT_TRUE(game.submit(120, "Anna B"));
    EXPECT_TRUE(game.submit(5, "M\xFCller"));
    net::HttpScoreService forger("localhost", "ab7Tm", server_->port());
    EXPECT_FALSE(forger.submit(999, "Mallory"));
    EXPECT_FALSE(game.submit(999, "Tab\tName"));

    net::HttpScoreList list("localhost", server_->port());
    ASSERT_TRUE(list.download(1, 0));
    EXPECT_EQ(list.entries(), (std::vector<talo::ScoreEntry>{{120, "Anna B"}, {5, "M\xFCller"}}));
}

// Every refusal answers the game's word for it and stores nothing.
TEST_P(ServerTest, RefusedSubmissions)
{
    start();
    const std::string good = submissionQuery(42, "Eva");
    std::string forged = good;
    forged.back() = forged.back() == 'x' ? 'y' : 'x';
    struct Case {
        std::string query;
        const char *body;
    };
    const Case cases[] = {
        {forged, "FALSE #2"},
        {submissionQuery(42, "Tab\tName"), "FALSE #1"},
        {submissionQuery(42, "Line\rEnd"), "FALSE #1"},
        {submissionQuery(42, "Line\nFeed"), "FALSE #1"},
        {submissionQuery(42, std::string("Nul\0x", 5)), "FALSE #1"},
        {submissionQuery(42, "Del\x7F"), "FALSE #1"},
        {submissionQuery(42, std::string(255, 'n')), "FALSE #1"},
        {"?Points=42&Name=Eva", "FALSE #1"},
        {"?Name=Eva&Key=Zq7Tm", "FALSE #1"},
        {"?Points=42&Key=Zq7Tm", "FALSE #1"},
        {"", "FALSE #1"},
        {good + "&Points=43", "FALSE #1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get(kScript + c.query).body, c.body) << c.query;

    // Points: plain decimal from 0 to the largest 32-bit value, keyed as sent.
    for (const char *points : {"-5", "007", "+5", "2147483648", "1e3", "", "99999999999"}) {
        const std::string key = protocol::scoreKey(std::string(points) + "Eva", kKeyText);
        EXPECT_EQ(get(std::string(kScript) + "?Points=" + points + "&Name=Eva&Key=" + key).body,
            "FALSE #1")
            << points;
    }
    // Percent signs that encode nothing, even under a key that matches them.
    for (const char *name : {"%G1", "ab%4", "%"}) {
        const std::string key = protocol::scoreKey(std::string("42") + name, kKeyText);
        EXPECT_EQ(
            get(std::string(kScript) + "?Points=42&Name=" + name + "&Key=" + key).body, "FALSE #1")
            << name;
    }
    EXPECT_EQ(list(), "\n");

    EXPECT_EQ(submit(2147483647, std::string(254, 'n')), "TRUE");
    EXPECT_EQ(list(), "2147483647\t" + std::string(254, 'n') + "\r");
}

// Submissions at the same moment share transactions; each is stored once and listed. Alike
// ones (same points and name) are repeats: each is answered "TRUE", and one row holds them.
TEST_P(ServerTest, ConcurrentSubmissionsAreEachStored)
{
    start();
    std::vector<std::thread> clients;
    std::atomic<int> accepted{0};
    for (int t = 0; t < 24; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const std::string name = t % 2 ? "twin" : "p" + std::to_string(t * 5 + i);
                if (submit(t % 2 ? 77 : t * 5 + i, name) == "TRUE")
                    ++accepted;
            }
        });
    }
    for (auto &c : clients)
        c.join();
    EXPECT_EQ(accepted, 120);
    const std::string all = list("?from=1&to=200");
    EXPECT_EQ(std::count(all.begin(), all.end(), '\r'), 61);
    std::size_t twins = 0;
    for (auto at = all.find("77\ttwin\r"); at != std::string::npos;
         at = all.find("77\ttwin\r", at + 1))
        ++twins;
    EXPECT_EQ(twins, 1u);
}

// Highest points first, ties in the order stored; ranks from `from` up to but not `to`.
TEST_P(ServerTest, ListOrderAndRanges)
{
    start();
    for (const auto &[points, name] : std::vector<std::pair<int, const char *>>{
             {50, "A"}, {70, "B"}, {50, "C"}, {90, "D"}, {50, "E"}})
        ASSERT_EQ(submit(points, name), "TRUE");

    struct Case {
        const char *query, *body;
    };
    const Case cases[] = {
        {"?from=1", "90\tD\r70\tB\r50\tA\r50\tC\r50\tE\r"},
        {"?from=2&to=4", "70\tB\r50\tA\r"},
        {"?from=4", "50\tC\r50\tE\r"},
        {"?from=0&to=2", "90\tD\r"},
        {"?from=-3", "90\tD\r70\tB\r50\tA\r50\tC\r50\tE\r"},
        {"?from=3&to=3", "\n"},
        {"?from=3&to=1", "\n"},
        {"?from=99", "\n"},
        {"?from=1&to=1000000000000", "90\tD\r70\tB\r50\tA\r50\tC\r50\tE\r"},
        // Numbers at the ends of 64 bits: no overflow, past the end is an empty list, which
        // is a body without CR, never an empty one (the game reads that as a failure).
        {"?from=9223372036854775807", "\n"},
        {"?from=9223372036854775807&to=9223372036854775807", "\n"},
        {"?from=1&to=-9223372036854775808", "\n"},
        {"?from=-9223372036854775808&to=3", "90\tD\r70\tB\r"},
        {"?from=9223372036854775808", "FALSE #1"},
        {"?from=x", "FALSE #1"},
        {"?from=1&to=", "FALSE #1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(list(c.query), c.body) << c.query;
}

// The cached top of the list never hides a score just stored.
TEST_P(ServerTest, ListShowsEachNewScore)
{
    start();
    ASSERT_EQ(submit(10, "first"), "TRUE");
    EXPECT_EQ(list(), "10\tfirst\r");
    EXPECT_EQ(list("?from=1&to=11"), "10\tfirst\r");
    ASSERT_EQ(submit(20, "second"), "TRUE");
    EXPECT_EQ(list(), "20\tsecond\r10\tfirst\r");
    EXPECT_EQ(list("?from=1&to=11"), "20\tsecond\r10\tfirst\r");
}

// One answer carries at most listMax entries; the rest is reached with `from`.
TEST_P(ServerTest, ListAnswerIsBounded)
{
    SiteSettings site = testSiteSettings();
    site.listMax = 10;
    start(site);
    for (int i = 1; i <= 12; ++i)
        ASSERT_EQ(submit(i, "p" + std::to_string(i)), "TRUE");
    const std::string top = list();
    EXPECT_EQ(std::count(top.begin(), top.end(), '\r'), 10);
    EXPECT_EQ(top.substr(0, 7), "12\tp12\r");
    EXPECT_EQ(list("?from=11"), "2\tp2\r1\tp1\r");
    EXPECT_EQ(list("?from=9&to=12"), "4\tp4\r3\tp3\r2\tp2\r");
}

// The complete list as a page: escaped names, Windows-1252 shown as UTF-8, paging.
TEST_P(ServerTest, FullListPages)
{
    SiteSettings site = testSiteSettings();
    site.pageSize = 2;
    start(site);
    ASSERT_EQ(submit(30, "<script>alert('x')</script>"), "TRUE");
    EXPECT_NE(get("/Talo-zezez/anzeige.php").body.find("<p>1 Eintrag, Seite 1 von 1.</p>"),
        std::string::npos);
    ASSERT_EQ(submit(20, "M\xFCller & \"Co\""), "TRUE");
    ASSERT_EQ(submit(10, "Zoe \x80"), "TRUE");

    Reply r = get("/Talo-zezez/anzeige.php");
    EXPECT_NE(r.body.find("<p>3 Eintr\xC3\xA4ge, Seite 1 von 2.</p>"), std::string::npos);
    EXPECT_EQ(r.headers.at("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    EXPECT_NE(r.body.find("M\xC3\xBCller &amp; &quot;Co&quot;"), std::string::npos);
    EXPECT_EQ(r.body.find("Zoe"), std::string::npos); // on page 2
    EXPECT_NE(r.body.find("anzeige.php?page=2"), std::string::npos);

    r = get("/Talo-zezez/anzeige.php?page=2");
    EXPECT_NE(r.body.find("Zoe \xE2\x82\xAC"), std::string::npos); // the euro sign
    EXPECT_NE(r.body.find(">3</td>"), std::string::npos); // its rank
    EXPECT_NE(r.body.find("Zur\xC3\xBC"
                          "ck"),
        std::string::npos);
    // A page past the end shows the last one rather than nothing.
    EXPECT_EQ(get("/Talo-zezez/anzeige.php?page=99").body, r.body);
}

// Home and help pages, the 404 and the refusal of other methods.
TEST_P(ServerTest, PagesAndUnknownTargets)
{
    start();
    const Reply home = get("/");
    EXPECT_EQ(home.statusLine, "HTTP/1.0 200 OK");
    EXPECT_NE(home.body.find("href=\"/Talo-zezez/hilfe.html\""), std::string::npos);
    EXPECT_NE(home.body.find("href=\"/Talo-zezez/anzeige.php\""), std::string::npos);

    const std::string help = get("/Talo-zezez/hilfe.html").body;
    for (const char *row : {"<td>Einfach</td><td class=\"n\">10</td><td class=\"n\">20</td><td>+ "
                            "und -</td><td class=\"n\">5</td>",
             "<td>Normal</td><td class=\"n\">8</td><td class=\"n\">18</td><td>+, - und "
             "*</td><td class=\"n\">10</td>",
             "<td>Unm\xC3\xB6glich</td><td class=\"n\">4</td><td class=\"n\">12</td><td>+, -, "
             "* und /</td><td class=\"n\">20</td>",
             "<th>Punkte über</th><th>Einfach</th><th>Normal</th><th>Schwer</th><th>Unmöglich</th>",
             "<td class=\"n\">1000000</td><td class=\"n\">+100000</td>"})
        EXPECT_NE(help.find(row), std::string::npos) << row;

    EXPECT_EQ(get("/Talo-zezez/nothing.php").statusLine, "HTTP/1.0 404 Not Found");
    EXPECT_EQ(get("/Talo-zezez/Highscore.php/x").statusLine, "HTTP/1.0 404 Not Found");
    const Reply post =
        parseReply(exchange(server_->port(), "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(post.statusLine, "HTTP/1.0 405 Method Not Allowed");
}

// Browsers and load testers: origin form with Host, several requests on one connection.
TEST_P(ServerTest, KeepAliveForHttp11)
{
    start();
    ASSERT_EQ(submit(3, "x"), "TRUE");
    const int fd = connectTo(server_->port());
    ASSERT_GE(fd, 0);
    const std::string one =
        "GET /Talo-zezez/Highscore.php?from=1 HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_TRUE(
        sendAll(fd, one + one + "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
    const std::string raw = readAll(fd);
    close(fd);
    std::size_t answers = 0;
    for (std::size_t at = raw.find("HTTP/1.1 200 OK"); at != std::string::npos;
         at = raw.find("HTTP/1.1 200 OK", at + 1))
        ++answers;
    EXPECT_EQ(answers, 3u);
    EXPECT_NE(raw.find("3\tx\r"), std::string::npos);
}

// A keep-alive connection that waited for its next request takes one of any size, whole or in
// pieces, alone or with another sent ahead.
TEST_P(ServerTest, NextRequestOfAnySizeAfterAnIdleWait)
{
    start();
    ASSERT_EQ(submit(3, "x"), "TRUE");
    const int fd = connectTo(server_->port());
    ASSERT_GE(fd, 0);
    // Reads one answer: its head and as many body bytes as it names.
    std::string pending;
    const auto answer = [&]() -> std::string {
        for (;;) {
            const auto end = pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                const auto at = pending.find("Content-Length: ");
                const std::size_t length = at < end ? std::stoul(pending.substr(at + 16)) : 0;
                if (pending.size() >= end + 4 + length) {
                    std::string one = pending.substr(0, end + 4 + length);
                    pending.erase(0, one.size());
                    return one;
                }
            }
            char buf[4096];
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                return "(no answer) " + pending;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return "(closed) " + pending;
            pending.append(buf, static_cast<std::size_t>(n));
        }
    };
    const auto request = [](std::size_t size) {
        // Padded with a header line to exactly `size` bytes.
        const std::string head = "GET /Talo-zezez/Highscore.php?from=1 HTTP/1.1\r\nHost: x\r\n";
        const std::string pad = "X-Pad: ";
        const std::size_t fill = size - head.size() - pad.size() - 4;
        return head + pad + std::string(fill, 'p') + "\r\n\r\n";
    };
    ASSERT_TRUE(sendAll(fd, request(80)));
    ASSERT_NE(answer().find("3\tx\r"), std::string::npos);
    for (const std::size_t size : {80, 127, 128, 129, 256, 2000}) {
        // The server waits for the peer before each.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(sendAll(fd, request(size)));
        const std::string got = answer();
        EXPECT_NE(got.find("200 OK"), std::string::npos) << size << ": " << got;
        EXPECT_NE(got.find("3\tx\r"), std::string::npos) << size << ": " << got;
    }
    // In two pieces, the first shorter than the wait's read and then longer than it.
    for (const std::size_t first : {20, 200}) {
        const std::string r = request(400);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(sendAll(fd, r.substr(0, first)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(sendAll(fd, r.substr(first)));
        EXPECT_NE(answer().find("3\tx\r"), std::string::npos) << first;
    }
    // Two at once after a wait, the second beyond the wait's read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(sendAll(fd, request(100) + request(300)));
    EXPECT_NE(answer().find("3\tx\r"), std::string::npos);
    EXPECT_NE(answer().find("3\tx\r"), std::string::npos);
    close(fd);
}

// A second server instance on the same PostgreSQL database: scores stored through either
// show up in the other's list, and each reads only the other's scores back.
class SharedDatabaseTest : public ServerTest
{
};

TEST_P(SharedDatabaseTest, InstancesShareTheList)
{
    start();
    EXPECT_EQ(list(), "\n");
    std::string error;
    auto db = openDatabase(databaseLocation(GetParam(), dir_), error);
    ASSERT_TRUE(db) << error;
    RunningServer other(std::move(db), testSiteSettings(), testHttpSettings());
    const auto otherList = [&] {
        return parseReply(exchange(other.port(), gameRequest(std::string(kScript) + "?from=1")))
            .body;
    };
    EXPECT_EQ(otherList(), "\n");
    ASSERT_EQ(
        parseReply(exchange(other.port(), gameRequest(kScript + submissionQuery(8, "elsewhere"))))
            .body,
        "TRUE");
    // The change reaches the first instance as a notification; allow it a moment.
    std::string seen;
    within(std::chrono::seconds(30), [&] {
        seen = list();
        return seen.find('\r') != std::string::npos;
    });
    EXPECT_EQ(seen, "8\telsewhere\r");
    ASSERT_EQ(submit(9, "here"), "TRUE");
    within(std::chrono::seconds(30), [&] {
        seen = otherList();
        return seen == "9\there\r8\telsewhere\r";
    });
    EXPECT_EQ(seen, "9\there\r8\telsewhere\r");
    EXPECT_EQ(server_->scores().counters().fromElsewhere, 1u);
    EXPECT_EQ(other.scores().counters().fromElsewhere, 1u);
}

INSTANTIATE_TEST_SUITE_P(Db, ServerTest, ::testing::ValuesIn(backends()), [](const auto &param) {
    return param.param;
});

// Only PostgreSQL is meant for several instances; there is one server per SQLite file.
std::vector<std::string> sharedBackends()
{
    auto all = backends();
    std::erase(all, "SQLite");
    return all;
}
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedDatabaseTest);
INSTANTIATE_TEST_SUITE_P(
    Db, SharedDatabaseTest, ::testing::ValuesIn(sharedBackends()), [](const auto &param) {
        return param.param;
    });

} // namespace
} // namespace talo::server::test
