// The highscore protocol from both ends: each case is written once and checked against the
// game's client code and against the server's code.

#include "net/score_list.h"
#include "net/score_service.h"
#include "protocol/protocol.h"
#include "protocol/score_key.h"
#include "server/site/router.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <limits>
#include <string>
#include <vector>

namespace talo::server::test
{
namespace
{

const std::string kUrl = "http://localhost" + std::string(protocol::kHighscorePath);
const std::string kLongest(protocol::kMaxNameBytes, 'n');
const std::string kTooLong(protocol::kMaxNameBytes + 1, 'n');

// What the game sends for a score, and what the server answers to it.
struct GameSubmission {
    std::int32_t points;
    std::string name; // Windows-1252
    std::string queryUpToKey;
    protocol::Answer answer;
};
const std::vector<GameSubmission> kGameSubmissions = {
    {120, "Anna B", "?Points=120&Name=Anna%20B&Key=", protocol::kStored},
    {5,
        "M\xFC"
        "ller",
        "?Points=5&Name=M%FCller&Key=",
        protocol::kStored},
    {0, "", "?Points=0&Name=&Key=", protocol::kStored},
    // Characters that would end or add a parameter are encoded; '+' stays a plus.
    {1, "x&Points=99999", "?Points=1&Name=x%26Points%3D99999&Key=", protocol::kStored},
    {7, "a+b;c d", "?Points=7&Name=a%2Bb%3Bc%20d&Key=", protocol::kStored},
    {9, "/?:@$,-_.!~*'()", "?Points=9&Name=/?:@$,-_.!~*'()&Key=", protocol::kStored},
    {8, "100%\"<>#", "?Points=8&Name=100%25%22%3C%3E%23&Key=", protocol::kStored},
    {std::numeric_limits<std::int32_t>::max(),
        "Max",
        "?Points=2147483647&Name=Max&Key=",
        protocol::kStored},
    {3, kLongest, "?Points=3&Name=" + kLongest + "&Key=", protocol::kStored},
    {3, kTooLong, "?Points=3&Name=" + kTooLong + "&Key=", protocol::kMalformed},
    // Control bytes would break the list lines.
    {4, "Tab\tName", "?Points=4&Name=Tab%09Name&Key=", protocol::kMalformed},
    {4, "Line\rEnd", "?Points=4&Name=Line%0DEnd&Key=", protocol::kMalformed},
    // The game never sends negative points; the server takes no sign.
    {-5, "Zoe", "?Points=-5&Name=Zoe&Key=", protocol::kMalformed},
};

class Protocol : public ::testing::Test
{
protected:
    Protocol()
        : server_(openFresh("SQLite", dir_), testSiteSettings(), testHttpSettings())
    {
    }

    // What the server's router answers to this target; submissions wait for the writer.
    Response ask(const std::string &target)
    {
        std::promise<Response> answer;
        server_.site().handle(
            {.target = target, .peer = "127.0.0.1", .peerGroup = "127.0.0.1", .head = false},
            [&](Response r) {
                answer.set_value(std::move(r));
            });
        return answer.get_future().get();
    }

    // A query the game never builds: a key computed over the raw texts as they stand.
    static std::string keyed(std::string_view pointsText, std::string_view encodedName)
    {
        return protocol::submissionQuery(pointsText,
            encodedName,
            protocol::scoreKey(protocol::keyInput(pointsText, encodedName), kKeyText));
    }

    TempDir dir_;
    RunningServer server_;
};

// The game writes the query the protocol describes, keyed with the salt of its key text.
TEST(ProtocolGame, WritesEachSubmission)
{
    for (const auto &c : kGameSubmissions) {
        const std::string address = net::submissionAddress(kUrl, c.points, c.name, kKeyText);
        ASSERT_EQ(address.substr(0, kUrl.size() + c.queryUpToKey.size()), kUrl + c.queryUpToKey)
            << c.name;
        const std::string key = address.substr(kUrl.size() + c.queryUpToKey.size());
        EXPECT_EQ(key.size(), protocol::kScoreKeyLength) << c.name;
        EXPECT_EQ(key.substr(0, protocol::kSaltLength), protocol::saltOf(kKeyText)) << c.name;
    }
}

// What the game sends, the server answers with the body and status of the table, and stores
// a taken name byte for byte.
TEST_F(Protocol, ServerAnswersEachGameSubmission)
{
    for (const auto &c : kGameSubmissions) {
        const Response r = ask(net::submissionAddress(kUrl, c.points, c.name, kKeyText));
        EXPECT_EQ(r.content(), c.answer.body) << c.name;
        EXPECT_EQ(r.status, c.answer.status) << c.name;
        EXPECT_EQ(protocol::accepted(r.content()), c.answer.body == protocol::kStored.body);
    }
    const auto stored = server_.scores().range(1, 100);
    std::vector<std::string> names;
    for (const auto &e : stored)
        names.push_back(e.name);
    for (const auto &c : kGameSubmissions) {
        const bool listed = std::find(names.begin(), names.end(), c.name) != names.end();
        EXPECT_EQ(listed, c.answer.body == protocol::kStored.body) << c.name;
    }
}

// Queries other clients may send: the server reads what the protocol allows and refuses the
// rest before it stores anything.
TEST_F(Protocol, ServerReadsOtherClientsQueries)
{
    struct Case {
        std::string query;
        protocol::Answer answer;
    };
    const std::string good = keyed("12", "Eva");
    const Case cases[] = {
        {keyed("12", "%e4%E4"), protocol::kStored}, // hex digits of either case
        {keyed("12", "a+b"), protocol::kStored}, // a plus is no blank
        {keyed("12", "Eva") + "&extra=1", protocol::kStored}, // unknown parameters are ignored
        {keyed("12", "%4"), protocol::kMalformed},
        {keyed("12", "%zz"), protocol::kMalformed},
        {keyed("012", "Eva"), protocol::kMalformed}, // points as the game writes them only
        {keyed("+12", "Eva"), protocol::kMalformed},
        {keyed("2147483648", "Eva"), protocol::kMalformed},
        {keyed("12", std::string(3 * protocol::kMaxNameBytes + 1, 'n')), protocol::kMalformed},
        {good + "&Points=12", protocol::kMalformed}, // a parameter given twice
        {"?Points=12&Name=Eva", protocol::kMalformed},
        {"?Points=12&Name=Eva&Key=" + protocol::scoreKey("12Eva", "xxxxx"), protocol::kWrongKey},
        // The key covers the name as sent: the same name written otherwise needs its own key.
        {protocol::submissionQuery("12", "%45va", protocol::scoreKey("12Eva", kKeyText)),
            protocol::kWrongKey},
    };
    for (const auto &c : cases) {
        const Response r = ask(kUrl + c.query);
        EXPECT_EQ(r.content(), c.answer.body) << c.query;
        EXPECT_EQ(r.status, c.answer.status) << c.query;
    }
    std::vector<std::string> names;
    for (const auto &e : server_.scores().range(1, 100))
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Eva", "a+b", "\xE4\xE4"}));
}

// The ranks the game asks for are the ranks the server reads.
TEST(ProtocolList, GameQueryServerRange)
{
    struct Case {
        std::int32_t first, count;
        std::int64_t serverFirst, serverCount;
    };
    const Case cases[] = {
        {1, 0, 1, protocol::kDefaultListMax}, // what the highscore window asks
        {1, 10, 1, 10},
        {11, 10, 11, 10},
        {1, -3, 1, protocol::kDefaultListMax},
        {-5, 2, 1, 0},
        {1, 5000, 1, protocol::kDefaultListMax},
        {std::numeric_limits<std::int32_t>::max(), 1, std::numeric_limits<std::int32_t>::max(), 0},
    };
    for (const auto &c : cases) {
        const std::string address = net::listAddress(kUrl, c.first, c.count);
        const std::string query = address.substr(address.find('?') + 1);
        ASSERT_TRUE(protocol::isListQuery(query)) << query;
        const auto range = protocol::parseRankRange(query, protocol::kDefaultListMax);
        ASSERT_TRUE(range) << query;
        EXPECT_EQ(range->first, c.serverFirst) << query;
        EXPECT_EQ(range->count, c.serverCount) << query;
    }
}

// Every name the server takes comes back to the game's list reader byte for byte, with its
// points, in rank order.
TEST_F(Protocol, ListLinesServerWritesGameReads)
{
    const std::vector<ScoreEntry> entries = {
        {std::numeric_limits<std::int32_t>::max(), "Max"},
        {500, " leading and trailing blanks "},
        {400, "\xE4\xF6\xFC\xDF \x80\xFF"},
        {300, "$12 %01 -7"}, // looks like the points syntax, but is a name
        {200, "<b>&amp;</b>"},
        {100, kLongest},
        {0, ""},
    };
    for (const auto &e : entries)
        ASSERT_EQ(ask(net::submissionAddress(kUrl, e.points, e.name, kKeyText)).content(), "TRUE");

    const Response listed = ask(kUrl + protocol::listQuery(1, 0));
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(net::parseScoreList(listed.content()), entries);
    const Response secondPage = ask(kUrl + protocol::listQuery(2, 2));
    EXPECT_EQ(net::parseScoreList(secondPage.content()),
        std::vector<ScoreEntry>(entries.begin() + 1, entries.begin() + 3));
}

// A list query the server cannot read is refused as malformed, not answered with a list.
TEST_F(Protocol, ServerRefusesUnreadableListQueries)
{
    for (const std::string query : {"?from=x", "?from=1&to=y", "?from=1&from=2", "?from="}) {
        const Response r = ask(kUrl + query);
        EXPECT_EQ(r.content(), protocol::kMalformed.body) << query;
        EXPECT_EQ(r.status, protocol::kMalformed.status) << query;
    }
}

} // namespace
} // namespace talo::server::test
