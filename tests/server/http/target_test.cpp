/*
 * Runs fixed inputs through the four steps that turn a request into values: splitting the target,
 * looking up a query parameter, percent-decoding, and reading a rank range. The functions are
 * called directly, with no server or socket. Larger sets of cases sit in tables whose loop adds
 * the input to the failure message, so a failing row can be told from the others.
 */
#include "server/http/target.h"

#include <gtest/gtest.h>

namespace talo::server
{
namespace
{

// The game's absolute address and a browser's origin form reach the same page.
TEST(RequestTarget, SplitsBothForms)
{
    struct Case {
        const char *target, *path, *query;
    };
    const Case cases[] = {
        {"http://localhost/Talo-zezez/Highscore.php?from=1", "/Talo-zezez/Highscore.php", "from=1"},
        {"HTTP://example.org:8080/a?b", "/a", "b"},
        {"/Talo-zezez/Highscore.php?from=1", "/Talo-zezez/Highscore.php", "from=1"},
        {"http://localhost", "/", ""},
        {"http://localhost?x=1", "/", "x=1"},
        {"/", "/", ""},
        // The game leaves / ? : @ unencoded in names: only the first '?' starts the query.
        {"http://h/p?Name=a/b?c:d@e&Key=k", "/p", "Name=a/b?c:d@e&Key=k"},
    };
    for (const Case &c : cases) {
        const Target t = splitTarget(c.target);
        EXPECT_EQ(t.path, c.path) << c.target;
        EXPECT_EQ(t.query, c.query) << c.target;
    }
}

TEST(RequestTarget, QueryValues)
{
    const std::string_view q = "Points=5&Name=&Key=abc&flag&Points2=x";
    // Points2 must not be taken for a second Points, which would make the lookup fail as
    // ambiguous.
    EXPECT_EQ(queryValue(q, "Points"), "5");
    // Present but empty is still a value: "Name=" and a bare "flag" both give "", while an absent
    // name gives no value at all.
    EXPECT_EQ(queryValue(q, "Name"), "");
    EXPECT_EQ(queryValue(q, "flag"), "");
    EXPECT_FALSE(queryValue(q, "Missing"));
    // A parameter given twice is ambiguous: which one did the key cover?
    EXPECT_FALSE(queryValue("Points=5&Points=6", "Points"));
}

TEST(RequestTarget, PercentDecoding)
{
    // %FC becomes the single byte FC; decoding does no conversion to UTF-8.
    EXPECT_EQ(percentDecode("M%FCller"),
        "M\xFC"
        "ller");
    EXPECT_EQ(percentDecode("Anna%20B"), "Anna B");
    EXPECT_EQ(percentDecode("a+b%2B%2b"), "a+b++"); // '+' is no space here
    // The explicit length keeps the NUL in the expected string; built from the literal alone it
    // would end after the tab.
    EXPECT_EQ(percentDecode("%09%00"), std::string("\t\0", 2));
    // Each '%' needs two hex digits right after it. "%%41" fails at its first '%' instead of
    // skipping ahead to the valid %41.
    for (const char *bad : {"%", "%4", "abc%", "%G1", "%1G", "%%41", "x%-1"})
        EXPECT_FALSE(percentDecode(bad)) << bad;
}

// Rank ranges from untrusted numbers: checked once, never overflowing, past the end is empty.
TEST(RequestTarget, RankRanges)
{
    struct Case {
        const char *query;
        // The end is exclusive and the start is raised to 1 before counting: from=0&to=2 gives
        // first 1 and count 2 - 1 = 1. Without "to", the count is the limit of 1000.
        std::int64_t first, count;
    };
    const Case cases[] = {
        {"from=1", 1, 1000},
        {"from=2&to=4", 2, 2},
        {"from=0&to=2", 1, 1},
        {"from=-3", 1, 1000},
        {"from=3&to=3", 3, 0},
        {"from=3&to=1", 3, 0},
        {"from=1&to=1000000000000", 1, 1000},
        {"from=9223372036854775807", 9223372036854775807, 1000},
        {"from=9223372036854775807&to=9223372036854775807", 9223372036854775807, 0},
        {"from=9223372036854775806&to=9223372036854775807", 9223372036854775806, 1},
        {"from=1&to=-9223372036854775808", 1, 0},
        {"from=-9223372036854775808&to=9223372036854775807", 1, 1000},
        {"from=-9223372036854775808", 1, 1000},
    };
    for (const Case &c : cases) {
        const auto r = parseRankRange(c.query, 1000);
        // Must end the test on failure, because the next lines dereference r.
        ASSERT_TRUE(r) << c.query;
        EXPECT_EQ(r->first, c.first) << c.query;
        EXPECT_EQ(r->count, c.count) << c.query;
    }
    // "from" is required although "to" is not, and a number must fill its whole value and fit in
    // 64 bits.
    for (const char *bad : {"",
             "to=5",
             "from=",
             "from=x",
             "from=1&to=",
             "from=1&to=1x",
             "from=9223372036854775808",
             "from=1&to=-9223372036854775809",
             "from=+1",
             "from=1&from=2"})
        EXPECT_FALSE(parseRankRange(bad, 1000)) << bad;
}

} // namespace
} // namespace talo::server
