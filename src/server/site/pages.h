#pragma once
// The web site's HTML pages: home, help and the whole list, a page at a time.

#include "server/board/scoreboard.h"
#include "server/http/handler.h"

#include <string_view>

namespace talo::server
{

class Pages
{
public:
    Pages(const Scoreboard &scores, int pageSize);

    // The page of the list that "page=N" asks for, clamped to the pages there are.
    Response fullList(std::string_view query) const;
    Response help() const;
    Response home() const;
    // The answer while the whole ranking is still being read.
    Response loading() const;

private:
    const Scoreboard &scores_;
    const int pageSize_;
};

} // namespace talo::server
