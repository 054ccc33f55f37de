#include "core/cp1252.h"

#include <gtest/gtest.h>

namespace talo
{
namespace
{

// Every byte survives the trip to UTF-8 and back.
TEST(Cp1252, EveryByteRoundTrips)
{
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const auto back = cp1252::fromUtf8(cp1252::toUtf8(one));
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, one) << b;
    }
}

TEST(Cp1252, KnownCharacters)
{
    EXPECT_EQ(cp1252::toUtf8("\xFC"), "\xC3\xBC"); // ü
    EXPECT_EQ(cp1252::toUtf8("\x80"), "\xE2\x82\xAC"); // €
    EXPECT_EQ(cp1252::fromUtf8("M\xC3\xB6"), "M\xF6"); // Mö
    EXPECT_EQ(cp1252::fromUtf8("\xE4\xB8\xAD"), "?"); // a CJK character
    EXPECT_EQ(cp1252::fromUtf8("\xF0\x9F\x98\x80x"), "?x"); // an emoji
}

// The game's texts are written as UTF-8 and compiled into the bytes the ports carry; read
// back through the run-time codec they are the texts as written.
TEST(Cp1252, LiteralsCompileToWindows1252)
{
    using namespace cp1252::literals;
    EXPECT_STREQ("Info über den Highscore"_cp1252,
        "Info \xFC"
        "ber den Highscore");
    EXPECT_STREQ("Möchtest du nochmal spielen ?"_cp1252,
        "M\xF6"
        "chtest du nochmal spielen ?");
    const struct {
        const char *bytes;
        std::string_view written;
    } cases[] = {
        {""_cp1252, ""},
        {"plain ASCII ?\n"_cp1252, "plain ASCII ?\n"},
        {"ÄÖÜäöüß"_cp1252, "ÄÖÜäöüß"},
        {"€ – „“ … ™ Œ Ÿ"_cp1252, "€ – „“ … ™ Œ Ÿ"}, // the letters of 80 to 9F
        {"später geändert"_cp1252, "später geändert"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cp1252::toUtf8(c.bytes), c.written);
}

TEST(Cp1252, MalformedUtf8)
{
    for (const char *bad : {"\xC3", "\xC3x", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "a\xE2\x82"}) {
        EXPECT_FALSE(cp1252::fromUtf8(bad).has_value()) << bad;
        EXPECT_NE(cp1252::fromUtf8Lossy(bad).find('?'), std::string::npos) << bad;
    }
}

} // namespace
} // namespace talo
