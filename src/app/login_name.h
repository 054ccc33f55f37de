#pragma once

#include <string>

namespace talo
{

// The name proposed for the highscore on a first start, in Windows-1252, at most 254 bytes:
// USERNAME, then USER, then LOGNAME, then the account database.
std::string loginName();

// As above from given texts (UTF-8 or Windows-1252); the first that is not empty wins.
std::string proposeName(
    const char *username, const char *user, const char *logname, const char *account);

} // namespace talo
