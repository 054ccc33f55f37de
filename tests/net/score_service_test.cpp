#include "net/score_service.h"

#include "net/endpoint.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>

namespace
{

using talo::net::HttpScoreService;
using talo::net::submissionAddress;
using talo::test::LoopbackServer;
using talo::test::ReplyStep;

const std::string kUrl = "http://localhost/Talo-zezez/Highscore.php";

struct AddressCase {
    int points;
    std::string name;
    std::string address; // key from perl -e 'print crypt(KEYINPUT, "Zq")'
};

TEST(SubmissionAddress, CarriesPointsEncodedNameAndKeyInThisOrder)
{
    const AddressCase cases[] = {
        {0, "", kUrl + "?Points=0&Name=&Key=ZqzfeSPKYHRh."},
        {120, "Anna B", kUrl + "?Points=120&Name=Anna%20B&Key=ZqiG/rWfN1Zvg"},
        {5,
            "M\xFC"
            "ller",
            kUrl + "?Points=5&Name=M%FCller&Key=ZqUY.7OoCf7JY"},
        {5, "Alexandra", kUrl + "?Points=5&Name=Alexandra&Key=ZqIPmhYv5pCsg"},
        {5, "Alexander", kUrl + "?Points=5&Name=Alexander&Key=ZqIPmhYv5pCsg"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(submissionAddress(kUrl, c.points, c.name, "Zq7Tm"), c.address) << c.name;
}

// A name must not be able to smuggle in its own points.
TEST(SubmissionAddress, NameCannotAddQueryParameters)
{
    const std::string address = submissionAddress(kUrl, 1, "x&Points=99999", "Zq7Tm");
    // The real points follow a '?', so "&Points=" could only come from the name.
    EXPECT_EQ(address.find("&Points="), std::string::npos);
    EXPECT_NE(address.find("?Points=1&Name=x%26Points%3D99999&Key="), std::string::npos);
}

TEST(Site, HighscoreUrlAndPortOverride)
{
    EXPECT_EQ(talo::net::highscoreUrl("localhost"), kUrl);
    EXPECT_EQ(talo::net::parsePort("8080"), 8080);
    EXPECT_EQ(talo::net::parsePort("65535"), 65535);
    EXPECT_EQ(talo::net::parsePort("00080"), 80);
    // The whole text must be digits and the value within 1 to 65535; leading zeros are fine, but a
    // sign, a blank or a trailing letter is not.
    for (const char *bad : {"", "0", "65536", "-1", "+80", "80a", " 80", "999999"})
        EXPECT_EQ(talo::net::parsePort(bad), std::nullopt) << '"' << bad << '"';
}

// The machine's setting names host and port; a line it cannot use is passed over and said.
TEST(Site, SystemWideSettingLines)
{
    const auto setting = talo::net::parseSiteSetting("# the school's server\r\n"
                                                     "TALO_ZEZEZ_HOST = scores.school.test\r\n"
                                                     "\n"
                                                     "TALO_ZEZEZ_PORT=99999\n"
                                                     "TALO_ZEZEZ_PORT=8081\n"
                                                     "TALO_ZEZEZ_HOST=evil.test/x?y\n"
                                                     "TALO_ZEZEZ_SALT=ab\n"
                                                     "just words");
    EXPECT_EQ(setting.host, "scores.school.test");
    EXPECT_EQ(setting.port, 8081);
    EXPECT_EQ(setting.complaints,
        (std::vector<std::string>{"line 4: not a port from 1 to 65535: 99999",
            "line 6: not a host name: evil.test/x?y",
            "line 7: unknown name TALO_ZEZEZ_SALT",
            "line 8: no NAME=value"}));
}

// The environment wins over the machine's setting, which wins over the built-in host and
// port 80; an empty or unusable variable is passed over.
TEST(Site, EnvironmentWinsOverTheMachineSetting)
{
    using talo::net::chooseSite;
    talo::net::SiteSetting machine;
    machine.host = "scores.school.test";
    machine.port = 8080;
    const struct {
        const char *what;
        talo::net::SiteSetting setting;
        std::map<std::string, std::string> env;
        std::string host;
        std::optional<int> port;
    } cases[] = {
        {"nothing set", {}, {}, std::string(talo::net::kDefaultHost), std::nullopt},
        {"the machine's", machine, {}, "scores.school.test", 8080},
        {"both variables",
            machine,
            {{"TALO_ZEZEZ_HOST", "127.0.0.1"}, {"TALO_ZEZEZ_PORT", "9"}},
            "127.0.0.1",
            9},
        {"port only", machine, {{"TALO_ZEZEZ_PORT", "8099"}}, "scores.school.test", 8099},
        {"unusable variables",
            machine,
            {{"TALO_ZEZEZ_HOST", ""}, {"TALO_ZEZEZ_PORT", "http"}},
            "scores.school.test",
            8080},
    };
    for (const auto &c : cases) {
        const auto site = chooseSite(c.setting, [&c](const char *name) -> const char * {
            const auto found = c.env.find(name);
            return found == c.env.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(site.host, c.host) << c.what;
        EXPECT_EQ(site.port, c.port) << c.what;
    }
}

// A missing file is no setting and no complaint; an oversized one is not read at all.
TEST(Site, SystemWideSettingFile)
{
    char folder[] = "/tmp/talo-site-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/highscore.conf";
    auto missing = talo::net::loadSiteSetting(path);
    EXPECT_FALSE(missing.host);
    EXPECT_TRUE(missing.complaints.empty());
    {
        std::ofstream(path) << "TALO_ZEZEZ_HOST=a.test\nTALO_ZEZEZ_PORT=81\n";
    }
    const auto read = talo::net::loadSiteSetting(path);
    EXPECT_EQ(read.host, "a.test");
    EXPECT_EQ(read.port, 81);
    {
        std::ofstream(path) << "TALO_ZEZEZ_HOST=a.test\n"
                            << std::string(talo::net::kMaxSiteSettingBytes, '#');
    }
    const auto huge = talo::net::loadSiteSetting(path);
    EXPECT_FALSE(huge.host);
    EXPECT_EQ(huge.complaints.size(), 1u);
    std::filesystem::remove_all(folder);
}

TEST(DefaultScoreKeyText, HasFiveCharactersAndAUsableSalt)
{
    ASSERT_EQ(talo::net::kDefaultScoreKeyText.size(), 5u);
    EXPECT_NE(submissionAddress(kUrl, 0, "", talo::net::kDefaultScoreKeyText), "");
}

struct VerdictCase {
    std::string answer;
    bool accepted;
};

// Only a body of exactly "TRUE" under a 2xx status counts as accepted.
TEST(HttpScoreService, AcceptsOnlyABodyOfExactlyTrue)
{
    LoopbackServer server;
    HttpScoreService service("localhost", "Zq7Tm", server.port());
    // The bare "TRUE" lacks a status line and the 500 case has the right body under the wrong
    // status. Letter case, a leading blank and a trailing line break each make the body differ.
    const VerdictCase cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nTRUE", true},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\nTRUE", true},
        {"TRUE", false},
        {"HTTP/1.1 500 Internal Server Error\r\n\r\nTRUE", false},
        {"HTTP/1.1 200 OK\r\n\r\nTRUE\r\n", false},
        {"HTTP/1.1 200 OK\r\n\r\n TRUE", false},
        {"HTTP/1.1 200 OK\r\n\r\ntrue", false},
        {"HTTP/1.1 200 OK\r\n\r\nFALSE #2", false},
        {"HTTP/1.1 200 OK\r\n\r\n", false},
    };
    for (const auto &c : cases) {
        // Queued right before its submit, so that reply and case stay paired. One service runs
        // through all cases, so a verdict kept from an earlier reply would show.
        server.queue({ReplyStep::send(c.answer)});
        EXPECT_EQ(service.submit(120, "Anna B"), c.accepted) << c.answer;
    }
    const auto requests = server.requests();
    // One request per case: a refused score is not sent again.
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0],
        "GET " + kUrl + "?Points=120&Name=Anna%20B&Key=ZqiG/rWfN1Zvg HTTP/1.0\r\n\r\n");
}

// Only "FALSE #3" with 429 or 503 says the score was not stored for now; every other refusal
// is final, and an answer that did not come whole leaves open whether it was stored.
TEST(HttpScoreService, TellsADeferredScoreFromARefusedOne)
{
    using talo::net::Delivery;
    LoopbackServer server;
    HttpScoreService service("localhost", "Zq7Tm", server.port());
    const struct {
        std::string answer;
        Delivery delivery;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nTRUE", Delivery::Accepted},
        {"HTTP/1.0 503 Service Unavailable\r\nRetry-After: 5\r\n\r\nFALSE #3", Delivery::Deferred},
        {"HTTP/1.1 429 Too Many Requests\r\n\r\nFALSE #3", Delivery::Deferred},
        {"HTTP/1.0 200 OK\r\n\r\nFALSE #3", Delivery::Refused},
        {"HTTP/1.0 503 Service Unavailable\r\n\r\nFALSE #3\r\n", Delivery::Refused},
        {"HTTP/1.0 503 Service Unavailable\r\n\r\n<html>busy</html>", Delivery::Refused},
        {"HTTP/1.0 502 Bad Gateway\r\n\r\nFALSE #3", Delivery::Refused},
        {"HTTP/1.0 400 Bad Request\r\n\r\nFALSE #1", Delivery::Refused},
        {"HTTP/1.0 403 Forbidden\r\n\r\nFALSE #2", Delivery::Refused},
        {"HTTP/1.0 429 Too Many Requests\r\n\r\nFALSE #2", Delivery::Refused},
    };
    for (const auto &c : cases) {
        server.queue({ReplyStep::send(c.answer)});
        EXPECT_EQ(service.deliver(120, "Anna B"), c.delivery) << c.answer;
    }
    server.queue({});
    EXPECT_EQ(service.deliver(120, "Anna B"), Delivery::Lost) << "closed without an answer";
}

TEST(HttpScoreService, NoServerMeansNotAccepted)
{
    int port = 0;
    {
        // Lives only long enough to lend its port; after the closing brace nobody listens there.
        LoopbackServer gone;
        port = gone.port();
    }
    HttpScoreService service("127.0.0.1", "Zq7Tm", port);
    EXPECT_FALSE(service.submit(10, "Eva"));
}

TEST(HttpScoreService, UnusableScoreKeyTextSendsNothing)
{
    LoopbackServer server;
    // The server would accept anything, so a false can only mean that submit gave up before
    // sending.
    server.setDefaultReply({ReplyStep::send("HTTP/1.0 200 OK\r\n\r\nTRUE")});
    HttpScoreService service("127.0.0.1", "!!abc", server.port());
    EXPECT_FALSE(service.submit(10, "Eva"));
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
