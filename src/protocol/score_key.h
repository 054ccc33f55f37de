#pragma once
// The score key of a submission: the game computes it, the highscore server checks it, both
// with this code, so that they agree byte for byte.

#include <string>
#include <string_view>

namespace talo::protocol
{

// Built in at configure time (TALO_SCORE_KEY); game and server are built with the same text.
extern const std::string_view kDefaultScoreKeyText;

// The 13-character traditional DES crypt(3) of keyInput, salted with the first two characters
// of scoreKeyText. Empty when the system's crypt refuses the salt.
std::string scoreKey(std::string_view keyInput, std::string_view scoreKeyText);

} // namespace talo::protocol
