#pragma once
// The one Windows-1252 codec. Files and the network carry Windows-1252 bytes; the desktop
// speaks Unicode. Convert only at those edges.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talo::cp1252
{

namespace detail
{

// 0x80..0x9F; the rest of the code page equals Latin-1. The five bytes the code page leaves
// undefined (81, 8D, 8F, 90, 9D) map to the C1 controls of the same value.
inline constexpr std::array<char16_t, 32> kHigh = {
    0x20AC,
    0x0081,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0x008D,
    0x017D,
    0x008F,
    0x0090,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0x009D,
    0x017E,
    0x0178,
};

// Decodes one UTF-8 sequence at `i` and moves past it; nothing when malformed (overlong,
// surrogate, truncated).
constexpr std::optional<char32_t> decodeOne(std::string_view s, std::size_t &i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        return std::nullopt;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size()) { // truncated sequence
        ++i;
        return std::nullopt;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    i += static_cast<std::size_t>(extra) + 1;
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return cp;
}

// Not constexpr on purpose: reaching it while a text is compiled stops the build.
void textHoldsACharacterWindows1252CannotHold();

} // namespace detail

// The Unicode code point of one Windows-1252 byte; every byte round-trips.
constexpr char32_t toUnicode(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return detail::kHigh[byte - 0x80];
    return byte;
}

// The byte for a code point, or nothing when Windows-1252 cannot hold it.
constexpr std::optional<unsigned char> fromUnicode(char32_t codePoint)
{
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return static_cast<unsigned char>(codePoint);
    for (std::size_t k = 0; k < detail::kHigh.size(); ++k) {
        if (detail::kHigh[k] == codePoint)
            return static_cast<unsigned char>(0x80 + k);
    }
    return std::nullopt;
}

// A text of the game as written in the source (UTF-8), turned into Windows-1252 bytes while
// the program is compiled. A character the code page cannot hold, or malformed UTF-8, stops
// the build: no text of the game can show up as "?".
template <std::size_t N>
struct Literal {
    std::array<char, N> bytes{}; // NUL-terminated
    std::size_t size = 0;

    consteval Literal(const char (&utf8)[N])
    {
        const std::string_view source(utf8, N - 1);
        std::size_t i = 0;
        while (i < source.size()) {
            const auto cp = detail::decodeOne(source, i);
            const auto byte = cp ? fromUnicode(*cp) : std::nullopt;
            if (!byte)
                detail::textHoldsACharacterWindows1252CannotHold();
            bytes[size++] = static_cast<char>(*byte);
        }
    }
};

inline namespace literals
{

// "Info über den Highscore"_cp1252: the Windows-1252 bytes the ports and files carry.
template <Literal text>
constexpr const char *operator""_cp1252()
{
    return text.bytes.data();
}

} // namespace literals

std::string toUtf8(std::string_view bytes);

// UTF-8 to Windows-1252; a character the code page cannot hold becomes '?'.
// Nothing when the input is not well-formed UTF-8.
std::optional<std::string> fromUtf8(std::string_view utf8);

// As fromUtf8, but malformed sequences become '?' too.
std::string fromUtf8Lossy(std::string_view utf8);

} // namespace talo::cp1252
