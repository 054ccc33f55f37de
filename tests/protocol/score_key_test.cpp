#include "protocol/protocol.h"
#include "protocol/score_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace
{

using talo::protocol::encodeName;
using talo::protocol::pointsText;
using talo::protocol::scoreKey;

TEST(PointsText, PlainDecimalWithSignOnlyWhenNegative)
{
    EXPECT_EQ(pointsText(0), "0");
    EXPECT_EQ(pointsText(120), "120");
    EXPECT_EQ(pointsText(-5), "-5");
    EXPECT_EQ(pointsText(std::numeric_limits<std::int32_t>::max()), "2147483647");
    EXPECT_EQ(pointsText(std::numeric_limits<std::int32_t>::min()), "-2147483648");
}

struct EncodeCase {
    std::string name;
    std::string encoded;
};

// Names travel in the query: only bytes that are safe there stay as they are.
TEST(EncodeName, PercentEncodesEverythingButTheSafeCharacters)
{
    const EncodeCase cases[] = {
        {"", ""},
        {"Anna B", "Anna%20B"},
        {"M\xFC"
         "ller",
            "M%FCller"},
        {"AZaz09", "AZaz09"},
        {"-_.!~*'()/?:@$,", "-_.!~*'()/?:@$,"},
        // These four would add or change query parameters.
        {"x&Points=99999", "x%26Points%3D99999"},
        {"a+b;c", "a%2Bb%3Bc"},
        {"\"#%<>[\\]^`{|}", "%22%23%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
        {std::string("a\0b", 3), "a%00b"},
        {"\x01\x1F\x7F\x80\xFF", "%01%1F%7F%80%FF"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encodeName(c.name), c.encoded) << "name: " << c.name;
}

struct KeyCase {
    std::string keyInput;
    std::string scoreKeyText;
    std::string key; // from perl -e 'print crypt(KEY, SALT)'
};

TEST(ScoreKey, MatchesTraditionalCrypt)
{
    const KeyCase cases[] = {
        {"0", "ab", "abhwGyyN5Mk86"},
        {"120Anna%", "ab", "abgAQMvtz1cLc"},
        {"5M%FClle", "Zz", "ZzWgJ9MIhWxWE"},
        {"0", "Zq7Tm", "ZqzfeSPKYHRh."},
        {"120Anna%20B", "Zq7Tm", "ZqiG/rWfN1Zvg"},
        {"5M%FCller", "Zq7Tm", "ZqUY.7OoCf7JY"},
        {"5Alexis", "Zq7Tm", "ZqmaP2klfIm9o"},
        // Missing salt characters count as 'A'.
        {"0", "", "AAXyQ3Kvbe2/Y"},
        {"0", "Z", "ZAl6fUAFUkF4A"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scoreKey(c.keyInput, c.scoreKeyText), c.key)
            << "input " << c.keyInput << ", key text " << c.scoreKeyText;
}

// Only the first eight characters of the key input count.
TEST(ScoreKey, NamesEqualInTheFirstEightCharactersShareTheKey)
{
    const std::string alexandra = scoreKey("5Alexandra", "Zq7Tm");
    EXPECT_EQ(alexandra, "ZqIPmhYv5pCsg");
    EXPECT_EQ(scoreKey("5Alexander", "Zq7Tm"), alexandra);
    EXPECT_EQ(scoreKey("12345678999", "ab"), "ab1iBa.N.U2C6");
}

TEST(ScoreKey, SaltOutsideTheCryptAlphabetGivesNoKey)
{
    EXPECT_EQ(scoreKey("0", "!!xyz"), "");
    EXPECT_EQ(scoreKey("0", "a "), "");
}

} // namespace
