#pragma once
// The small site that shows the operator what the server counts: GET /metrics in Prometheus's
// text format and GET /healthz.

#include "server/board/scoreboard.h"
#include "server/http/handler.h"
#include "server/http/metrics.h"

#include <string>

namespace talo::server
{

// The page for `metrics` and `scores`.
std::string metricsPage(const Metrics &metrics, const Scoreboard &scores);

// What /healthz answers on either port (Scoreboard::health): 200 while lists are served and
// scores can be stored, else 503 with the reason.
Response healthAnswer(const Scoreboard &scores);

class MetricsSite final : public Handler
{
public:
    MetricsSite(const Metrics &metrics, const Scoreboard &scores)
        : metrics_(metrics)
        , scores_(scores)
    {
    }
    void handle(const Request &request, Respond respond) override;

private:
    const Metrics &metrics_;
    const Scoreboard &scores_;
};

} // namespace talo::server
