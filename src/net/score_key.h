#pragma once
// The texts a score submission is built from; the highscore server checks with the same code.

#include <cstdint>
#include <string>
#include <string_view>

namespace talo::net
{

// Plain decimal, a leading '-' only when negative.
std::string pointsText(std::int32_t points);

// Percent-encodes a Windows-1252 name byte by byte. Letters, digits and - _ . ! ~ * ' ( ) / ? : @
// $ , stay; every other byte, & = + ; included so that a name cannot add query parameters,
// becomes %XX with upper-case hex digits.
std::string encodeName(std::string_view name);

// The value of a hexadecimal digit of either case; -1 for any other character.
int hexDigitValue(char c);

// The 13-character traditional DES crypt(3) of keyInput, salted with the first two characters
// of scoreKeyText. Empty when the system's crypt refuses the salt.
std::string scoreKey(std::string_view keyInput, std::string_view scoreKeyText);

} // namespace talo::net
