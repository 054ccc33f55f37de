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

TEST(Cp1252, MalformedUtf8)
{
    for (const char *bad : {"\xC3", "\xC3x", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "a\xE2\x82"}) {
        EXPECT_FALSE(cp1252::fromUtf8(bad).has_value()) << bad;
        EXPECT_NE(cp1252::fromUtf8Lossy(bad).find('?'), std::string::npos) << bad;
    }
}

} // namespace
} // namespace talo
