#pragma once
// What the site's pages and the game's score interface are set to.

#include "protocol/protocol.h"

#include <string>

namespace talo::server
{

struct SiteSettings {
    std::string scoreKeyText; // the game's score key text; its first two characters are the salt
    int pageSize = 50; // rows per page of the complete list
    int listMax = protocol::kDefaultListMax; // entries in one answer of the list download
    // Submissions one address may make per minute (and at once): a class behind one router.
    int submissionsPerMinute = 120;
    bool log = true;
};

} // namespace talo::server
