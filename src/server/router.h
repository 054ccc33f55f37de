#pragma once
// What the server answers for each path: the game's score interface and the web pages.

#include "server/handler.h"
#include "server/pages.h"
#include "server/score_api.h"
#include "server/scoreboard.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talo::server
{

class Metrics;

class Router final : public Handler
{
public:
    Router(Scoreboard &scores, SiteSettings settings, Metrics *metrics = nullptr);

    void handle(const Request &request, Respond respond) override;

    // See ScoreApi.
    void refuseNames(std::vector<std::string> patterns) { api_.refuseNames(std::move(patterns)); }
    bool refusedName(std::string_view name) const { return api_.refusedName(name); }

private:
    void afterLoad(std::function<Response()> answer, Response busy, Respond respond);

    Scoreboard &scores_;
    const SiteSettings settings_;
    ScoreApi api_;
    Pages pages_;
};

} // namespace talo::server
