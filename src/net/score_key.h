#pragma once
// The score key of a submission; the highscore server checks with the same code.

#include "protocol/protocol.h"

#include <string>
#include <string_view>

namespace talo::net
{

using protocol::encodeName;
using protocol::pointsText;

// The 13-character traditional DES crypt(3) of keyInput, salted with the first two characters
// of scoreKeyText. Empty when the system's crypt refuses the salt.
std::string scoreKey(std::string_view keyInput, std::string_view scoreKeyText);

} // namespace talo::net
