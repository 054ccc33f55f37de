#pragma once
// Where the game's web site and highscore server live.

#include "protocol/score_key.h"

#include <optional>
#include <string>
#include <string_view>

namespace talo::net
{

// Built in at configure time (TALO_HOST). The score key text is the protocol's.
extern const std::string_view kDefaultHost;
using protocol::kDefaultScoreKeyText;

// Both highscore requests wait this long for the first bytes of the answer.
inline constexpr int kHighscoreTimeoutMs = 5000;

// TALO_ZEZEZ_HOST when set and not empty, otherwise the built-in host.
std::string siteHost();

// A port number from 1 to 65535 written in plain decimal, nothing else.
std::optional<int> parsePort(std::string_view text);

// TALO_ZEZEZ_PORT, when it holds a valid port.
std::optional<int> portOverride();

// "http://" + host + the highscore path
std::string highscoreUrl(std::string_view host);

} // namespace talo::net
