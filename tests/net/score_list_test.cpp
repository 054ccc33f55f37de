#include "net/score_list.h"
#include "protocol/protocol.h"

#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{

using talo::ScoreEntry;
using talo::net::HttpScoreList;
using talo::net::listAddress;
using talo::net::parseScoreList;
using talo::protocol::readListPoints;
using talo::test::LoopbackServer;
using talo::test::ReplyStep;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

const std::string kUrl = "http://localhost/Talo-zezez/Highscore.php";

TEST(ListAddress, AsksForAnEndOnlyWhenCountIsPositive)
{
    EXPECT_EQ(listAddress(kUrl, 1, 0), kUrl + "?from=1");
    EXPECT_EQ(listAddress(kUrl, 1, -3), kUrl + "?from=1");
    // The end is first plus count, one past the last rank wanted: 1 + 10 gives to=11 for ten
    // entries.
    EXPECT_EQ(listAddress(kUrl, 1, 10), kUrl + "?from=1&to=11");
    EXPECT_EQ(listAddress(kUrl, -5, 2), kUrl + "?from=-5&to=-3");
    // The sum wraps in 32 bits: 2147483647 + 1 becomes -2147483648.
    EXPECT_EQ(listAddress(kUrl, 2147483647, 1), kUrl + "?from=2147483647&to=-2147483648");
}

struct PointsCase {
    std::string field;
    std::int32_t points;
};

TEST(ReadPoints, FollowsTheNumberRules)
{
    // Blanks are skipped, then come an optional sign and an optional '$' for hex or '%' for
    // binary. Reading stops at the first character that is no digit of that base, so "%102" reads
    // "10" and gives 2; with no digit at all the result is 0. Overflow keeps the low 32 bits:
    // $100000005 gives 5.
    const PointsCase cases[] = {
        {"100", 100},
        {"42xyz", 42},
        {"   7", 7},
        {"-5", -5},
        {"+5", 5},
        {"$FF", 255},
        {"$ff", 255},
        {"-$10", -16},
        {"$1G", 1},
        {"%101", 5},
        {"%102", 2},
        {"", 0},
        {"Anna", 0},
        {"$", 0},
        {"-", 0},
        {"- 3", 0},
        {"\n90", 0},
        {"\t5", 0},
        {"2147483647", 2147483647},
        {"2147483648", kMin},
        {"-2147483648", kMin},
        {"4294967295", -1},
        {"4294967296", 0},
        {"$FFFFFFFF", -1},
        {"$100000005", 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readListPoints(c.field), c.points) << '"' << c.field << '"';
}

struct ListCase {
    std::string body;
    std::vector<ScoreEntry> entries;
};

TEST(ParseScoreList, SplitsEntriesAtCrAndFieldsAtTab)
{
    // An entry counts only once its \r is there, so an unfinished "90\tBen" is dropped. A \n after
    // the \r belongs to the next entry: "\n90" reads as 0 points, while the name "Ben" survives.
    // Fields after the second tab are ignored.
    const ListCase cases[] = {
        {"100\tAnna\r90\tBen\r", {{100, "Anna"}, {90, "Ben"}}},
        {"100\tAnna\r90\tBen", {{100, "Anna"}}},
        {"\r100\tAnna\r", {{0, ""}, {100, "Anna"}}},
        {"100\tAnna\r\n90\tBen\r\n", {{100, "Anna"}, {0, "Ben"}}},
        {"42xyz\tEva\t7\r", {{42, "Eva"}}},
        {"Anna\r", {{0, ""}}},
        {"-5\tZoe\r", {{-5, "Zoe"}}},
        {"TRUE", {}},
        {"1\t Sp\xE4ter \r2\t\r", {{1, " Sp\xE4ter "}, {2, ""}}},
        {std::string("3\ta\0b\r", 6), {{3, std::string("a\0b", 3)}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseScoreList(c.body), c.entries) << c.body;
}

// The server must stay declared before the list, whose initializer already asks for its port.
class HttpScoreListTest : public ::testing::Test
{
protected:
    LoopbackServer server;
    HttpScoreList list{"localhost", server.port()};
};

TEST_F(HttpScoreListTest, SecondDownloadReplacesTheFirst)
{
    server.queue({ReplyStep::send("HTTP/1.0 200 OK\r\n\r\n100\tAnna\r90\tBen\r")});
    server.queue({ReplyStep::send("HTTP/1.0 200 OK\r\n\r\n7\tEva\r")});
    ASSERT_TRUE(list.download(1, 0));
    EXPECT_EQ(list.entries(), (std::vector<ScoreEntry>{{100, "Anna"}, {90, "Ben"}}));
    ASSERT_TRUE(list.download(1, 10));
    EXPECT_EQ(list.entries(), (std::vector<ScoreEntry>{{7, "Eva"}}));
    // The request line carries the whole address, without the test server's port.
    EXPECT_EQ(server.requests(),
        (std::vector<std::string>{"GET " + kUrl + "?from=1 HTTP/1.0\r\n\r\n",
            "GET " + kUrl + "?from=1&to=11 HTTP/1.0\r\n\r\n"}));
}

// Nothing from an earlier download may survive a failed one.
TEST_F(HttpScoreListTest, EmptyBodyFailsAndEmptiesTheList)
{
    server.queue({ReplyStep::send("HTTP/1.0 200 OK\r\n\r\n100\tAnna\r")});
    server.queue({ReplyStep::send("HTTP/1.0 200 OK\r\n\r\n")});
    ASSERT_TRUE(list.download(1, 0));
    // Makes sure there was something to lose; otherwise the empty list at the end would prove
    // nothing.
    ASSERT_EQ(list.entries().size(), 1u);
    EXPECT_FALSE(list.download(1, 0));
    EXPECT_TRUE(list.entries().empty());
}

TEST_F(HttpScoreListTest, BodyWithoutEntriesStillSucceeds)
{
    server.queue({ReplyStep::send("HTTP/1.0 200 OK\r\n\r\nTRUE")});
    EXPECT_TRUE(list.download(1, 0));
    EXPECT_TRUE(list.entries().empty());
    // The server's answer for an empty board.
    server.queue(talo::test::okReply(std::string(talo::protocol::kEmptyList)));
    EXPECT_TRUE(list.download(1, 0));
    EXPECT_TRUE(list.entries().empty());
}

} // namespace
