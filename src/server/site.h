#pragma once
// What the server answers, independent of the transport: a request target in, a response out.

#include "server/scoreboard.h"

#include <string>
#include <string_view>

namespace talo::server
{

struct Response {
    int status = 200;
    std::string contentType;
    std::string body;
};

struct SiteSettings {
    std::string scoreKeyText; // the game's score key text; its first two characters are the salt
    int pageSize = 50; // rows per page of the complete list
    int listMax = 1000; // entries in one answer of the list download
};

class Site
{
public:
    Site(Scoreboard &scores, SiteSettings settings);

    Response handle(std::string_view target);

    Response submit(std::string_view query);
    Response list(std::string_view query);
    Response fullList(std::string_view query);
    Response help() const;
    Response home() const;

private:
    Scoreboard &scores_;
    SiteSettings settings_;
};

// False for a name that would break the list format (control bytes) or is longer than 254 bytes.
bool acceptableName(std::string_view name);

} // namespace talo::server
