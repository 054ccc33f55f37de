#include "server/ops/metrics_page.h"

#include "server/http/target.h"
#include "server/ops/prometheus.h"

namespace talo::server
{

std::string metricsPage(const Metrics &metrics, const Scoreboard &scores)
{
    prometheus::Writer w;
    w.family("talo_http_requests_total", "counter", "HTTP requests answered, by route and status.");
    for (std::size_t r = 0; r < Metrics::kRoutes.size(); ++r) {
        for (std::size_t s = 0; s < Metrics::kStatuses.size(); ++s) {
            const auto n = metrics.requests(r, s);
            if (n == 0)
                continue;
            const int status = Metrics::kStatuses[s];
            w.sample("talo_http_requests_total",
                {{"route", Metrics::kRoutes[r]},
                    {"status", status > 0 ? std::to_string(status) : std::string("other")}},
                static_cast<double>(n));
        }
    }
    const auto c = scores.counters();
    w.family("talo_submissions_stored_total", "counter", "Scores stored by this instance.");
    w.sample("talo_submissions_stored_total", {}, static_cast<double>(c.stored));
    w.family("talo_submissions_refused_total", "counter", "Submissions not stored, by reason.");
    static constexpr const char *kReasons[] = {
        "malformed", "key", "limit", "refused_name", "database"};
    for (std::size_t i = 0; i < static_cast<std::size_t>(Refusal::Count); ++i)
        w.sample("talo_submissions_refused_total",
            {{"reason", kReasons[i]}},
            static_cast<double>(metrics.refusals(static_cast<Refusal>(i))));
    w.family("talo_batches_total", "counter", "Transactions the writer tried.");
    w.sample("talo_batches_total", {}, static_cast<double>(c.batches));

    w.family("talo_batch_size", "histogram", "Scores in each stored transaction.");
    std::vector<double> sizeBounds;
    for (std::size_t i = 0; i + 1 < c.sizes.size(); ++i)
        sizeBounds.push_back(static_cast<double>((std::size_t{2} << i) - 1));
    w.histogram("talo_batch_size",
        sizeBounds,
        std::vector<std::uint64_t>(c.sizes.begin(), c.sizes.end()),
        static_cast<double>(c.stored));

    w.family("talo_batch_commit_seconds", "histogram", "Time each transaction took.");
    w.histogram("talo_batch_commit_seconds",
        std::vector<double>(Scoreboard::kCommitBounds.begin(), Scoreboard::kCommitBounds.end()),
        std::vector<std::uint64_t>(c.commitTimes.begin(), c.commitTimes.end()),
        c.commitSeconds);

    w.family("talo_http_connections_open", "gauge", "Open client connections.");
    w.sample("talo_http_connections_open", {}, static_cast<double>(metrics.openConnections()));
    w.family("talo_http_connections_evicted_total",
        "counter",
        "Idle connections closed to make room for a newcomer.");
    w.sample("talo_http_connections_evicted_total", {}, static_cast<double>(metrics.evictions()));
    w.family("talo_ranking_scores", "gauge", "Scores in the list.");
    w.sample("talo_ranking_scores", {}, static_cast<double>(scores.count()));
    w.family("talo_database_writable", "gauge", "1 while submissions can be stored.");
    w.sample("talo_database_writable", {}, scores.writable() ? 1 : 0);
    if (const auto listening = scores.listening()) {
        w.family("talo_database_listener_up",
            "gauge",
            "1 while the listener for other instances' scores is connected.");
        w.sample("talo_database_listener_up", {}, *listening ? 1 : 0);
    }
    w.family("talo_database_reconnects_total",
        "counter",
        "Database connections made again after one was lost.");
    w.sample("talo_database_reconnects_total", {}, static_cast<double>(scores.reconnects()));
    w.family("process_start_time_seconds", "gauge", "Start time of the process since the epoch.");
    w.sample("process_start_time_seconds", {}, metrics.startTime());
    return w.text();
}

Response healthAnswer(const Scoreboard &scores)
{
    Response r;
    r.route = "healthz";
    r.contentType = "text/plain; charset=utf-8";
    const auto health = scores.health();
    r.status = health.status;
    r.body = health.body;
    return r;
}

void MetricsSite::handle(const Request &request, Respond respond)
{
    const Target t = splitTarget(request.target);
    Response r;
    r.route = "metrics";
    if (t.path == "/metrics") {
        r.contentType = prometheus::Writer::kContentType;
        r.body = metricsPage(metrics_, scores_);
    } else if (t.path == "/healthz") {
        r = healthAnswer(scores_);
    } else {
        r.status = 404;
        r.contentType = "text/plain; charset=utf-8";
        r.body = "not found\n";
    }
    respond(std::move(r));
}

} // namespace talo::server
