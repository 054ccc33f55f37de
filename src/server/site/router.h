#pragma once
// What the server answers for each path: the game's score interface and the web pages.

#include "server/board/scoreboard.h"
#include "server/http/handler.h"
#include "server/site/pages.h"
#include "server/site/score_api.h"
#include "server/site/site_settings.h"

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
    // The prepared lists (the Top 10, the first page of the download).
    bool answerNow(const Request &request, ReadyAnswer &out) override;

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
