#pragma once
// The one Windows-1252 codec. Files and the network carry Windows-1252 bytes; the desktop
// speaks Unicode. Convert only at those edges.

#include <optional>
#include <string>
#include <string_view>

namespace talo::cp1252
{

// The Unicode code point of one Windows-1252 byte. The five bytes the code page leaves
// undefined (81, 8D, 8F, 90, 9D) map to the C1 controls of the same value, so every byte
// round-trips.
char32_t toUnicode(unsigned char byte);

// The byte for a code point, or nothing when Windows-1252 cannot hold it.
std::optional<unsigned char> fromUnicode(char32_t codePoint);

std::string toUtf8(std::string_view bytes);

// UTF-8 to Windows-1252; a character the code page cannot hold becomes '?'.
// Nothing when the input is not well-formed UTF-8.
std::optional<std::string> fromUtf8(std::string_view utf8);

// As fromUtf8, but malformed sequences become '?' too.
std::string fromUtf8Lossy(std::string_view utf8);

} // namespace talo::cp1252
