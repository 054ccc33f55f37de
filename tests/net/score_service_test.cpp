#include "net/score_service.h"

#include "net/endpoint.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <string>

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
    EXPECT_EQ(address.find("&Points="), std::string::npos);
    EXPECT_NE(address.find("?Points=1&Name=x%26Points%3D99999&Key="), std::string::npos);
}

TEST(Site, HighscoreUrlAndPortOverride)
{
    EXPECT_EQ(talo::net::highscoreUrl("localhost"), kUrl);
    EXPECT_EQ(talo::net::parsePort("8080"), 8080);
    EXPECT_EQ(talo::net::parsePort("65535"), 65535);
    EXPECT_EQ(talo::net::parsePort("00080"), 80);
    for (const char *bad : {"", "0", "65536", "-1", "+80", "80a", " 80", "999999"})
        EXPECT_EQ(talo::net::parsePort(bad), std::nullopt) << '"' << bad << '"';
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
        server.queue({ReplyStep::send(c.answer)});
        EXPECT_EQ(service.submit(120, "Anna B"), c.accepted) << c.answer;
    }
    const auto requests = server.requests();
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
        LoopbackServer gone;
        port = gone.port();
    }
    HttpScoreService service("127.0.0.1", "Zq7Tm", port);
    EXPECT_FALSE(service.submit(10, "Eva"));
}

TEST(HttpScoreService, UnusableScoreKeyTextSendsNothing)
{
    LoopbackServer server;
    server.setDefaultReply({ReplyStep::send("HTTP/1.0 200 OK\r\n\r\nTRUE")});
    HttpScoreService service("127.0.0.1", "!!abc", server.port());
    EXPECT_FALSE(service.submit(10, "Eva"));
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
