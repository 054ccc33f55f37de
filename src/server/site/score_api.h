#pragma once
// The game's interface: score submissions, with their per-address limit, and the list download.

#include "server/board/scoreboard.h"
#include "server/http/address_limits.h"
#include "server/http/handler.h"
#include "server/site/refused_names.h"
#include "server/site/site_settings.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talo::server
{

class Metrics;
enum class Refusal;

class ScoreApi
{
public:
    ScoreApi(Scoreboard &scores, const SiteSettings &settings, Metrics *metrics);

    // Answers at once when refused, else once the writer has stored the score (or could not).
    void submit(std::string_view query, const Request &request, Handler::Respond respond);
    Response list(std::string_view query);
    // Whether list(query) must wait for the whole ranking to load.
    bool listNeedsRanking(std::string_view query) const;

    // Names no submission may carry, as RefusedNames compares them. Replaces the list in force.
    void refuseNames(std::vector<std::string> patterns);
    bool refusedName(std::string_view name) const;

private:
    void refuse(Refusal why);
    void logOverLimit(std::string_view group) const;

    Scoreboard &scores_;
    const SiteSettings &settings_;
    SubmissionLimit limit_;
    Metrics *metrics_;
    RefusedNames refusedNames_;
};

} // namespace talo::server
