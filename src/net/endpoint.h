#pragma once
// Where the game's web site and highscore server live.

#include "protocol/score_key.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talo::net
{

// Built in at configure time (TALO_HOST). The score key text is the protocol's.
extern const std::string_view kDefaultHost;
using protocol::kDefaultScoreKeyText;

// Both highscore requests wait this long for the first bytes of the answer.
inline constexpr int kHighscoreTimeoutMs = 5000;

// The installed game's system-wide setting of the highscore server (for every player of the
// machine): lines NAME=value with the names of the environment variables, '#' comments.
inline constexpr std::string_view kHostVariable = "TALO_ZEZEZ_HOST";
inline constexpr std::string_view kPortVariable = "TALO_ZEZEZ_PORT";
inline constexpr std::size_t kMaxSiteSettingBytes = 64 * 1024;

struct SiteSetting {
    std::optional<std::string> host;
    std::optional<int> port;
    std::vector<std::string> complaints; // a line each that was not taken, and why
};

// The setting in a file's text; a line it cannot take is passed over with a complaint.
SiteSetting parseSiteSetting(std::string_view text);
// The file's setting; nothing when it is missing. A file larger than kMaxSiteSettingBytes or
// unreadable is passed over whole, with a complaint.
SiteSetting loadSiteSetting(const std::string &path);

struct Site {
    std::string host;
    std::optional<int> port; // nothing: port 80
};

// The environment wins over the system-wide setting, which wins over the built-in host and
// port 80. An empty host or a port that is none is passed over. `getenv` as std::getenv.
Site chooseSite(const SiteSetting &system, const std::function<const char *(const char *)> &getenv);

// A port number from 1 to 65535 written in plain decimal, nothing else.
std::optional<int> parsePort(std::string_view text);

// "http://" + host + the highscore path
std::string highscoreUrl(std::string_view host);

} // namespace talo::net
