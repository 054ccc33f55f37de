#include "server/request.h"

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
    // The query comes back without its '?', and a target that names only a host gets the path "/".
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
    // Points2 sits beside Points because names must match whole: a prefix match would see Points
    // twice and refuse it.
    const std::string_view q = "Points=5&Name=&Key=abc&flag&Points2=x";
    EXPECT_EQ(queryValue(q, "Points"), "5");
    // Present but empty differs from missing: Name= and a bare flag give an empty value, an absent
    // name gives none.
    EXPECT_EQ(queryValue(q, "Name"), "");
    EXPECT_EQ(queryValue(q, "flag"), "");
    EXPECT_FALSE(queryValue(q, "Missing"));
    // A parameter given twice is ambiguous: which one did the key cover?
    EXPECT_FALSE(queryValue("Points=5&Points=6", "Points"));
}

TEST(RequestTarget, PercentDecoding)
{
    EXPECT_EQ(percentDecode("M%FCller"),
        "M\xFC"
        "ller");
    EXPECT_EQ(percentDecode("Anna%20B"), "Anna B");
    EXPECT_EQ(percentDecode("a+b%2B%2b"), "a+b++"); // '+' is no space here
    // The length 2 is spelled out because a plain literal would end at the NUL and lose that byte.
    EXPECT_EQ(percentDecode("%09%00"), std::string("\t\0", 2));
    // Two hex digits must follow each '%'. "%%41" fails at its first '%', and "%-1" catches number
    // parsers that accept a sign.
    for (const char *bad : {"%", "%4", "abc%", "%G1", "%1G", "%%41", "x%-1"})
        EXPECT_FALSE(percentDecode(bad)) << bad;
}

} // namespace
} // namespace talo::server
