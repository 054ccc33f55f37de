/*
 * Converts text between Windows-1252 and UTF-8, one character at a time. Both conversions from
 * UTF-8 share one loop that builds a full string and only flags malformed input; the strict one
 * then drops the string, the lossy one keeps it.
 */
#include "cp1252.h"

namespace talo::cp1252
{
namespace
{

// Three bytes suffice, as toUnicode() yields nothing above 0x2122. Byte 0x80 becomes 0x20AC and is
// written as E2 82 AC.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string convert(std::string_view utf8, bool &malformed)
{
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto cp = detail::decodeOne(utf8, i);
        // decodeOne() moves i on even when it fails, so the loop ends; a lone E2 82 at the end
        // gives two '?'.
        if (!cp) {
            malformed = true;
            out.push_back('?');
            continue;
        }
        const auto byte = fromUnicode(*cp);
        out.push_back(byte ? static_cast<char>(*byte) : '?');
    }
    return out;
}

} // namespace

std::string toUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes)
        appendUtf8(out, toUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> fromUtf8(std::string_view utf8)
{
    bool malformed = false;
    std::string out = convert(utf8, malformed);
    if (malformed)
        return std::nullopt;
    return out;
}

std::string fromUtf8Lossy(std::string_view utf8)
{
    bool malformed = false;
    return convert(utf8, malformed);
}

} // namespace talo::cp1252
