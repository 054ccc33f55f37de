#pragma once
// What the server counts for its operator, and the small site that shows it: GET /metrics in
// Prometheus's text format and GET /healthz.

#include "server/handler.h"
#include "server/scoreboard.h"

#include <array>
#include <atomic>
#include <chrono>
#include <string>

namespace talo::server
{

// Why a submission was not stored.
enum class Refusal { Malformed, Key, Limit, RefusedName, Database, Count };

class Metrics
{
public:
    Metrics();

    void request(const char *route, int status);
    void refused(Refusal why) { ++refused_[static_cast<std::size_t>(why)]; }
    void evicted() { ++evicted_; }
    void connectionOpened() { ++open_; }
    void connectionClosed() { --open_; }

    // The page for `scores`.
    std::string render(const Scoreboard &scores) const;

private:
    // Requests per route and status: counted without a lock on every request.
    static constexpr std::array<const char *, 10> kRoutes{"home",
        "help",
        "full_list",
        "list",
        "submit",
        "metrics",
        "healthz",
        "bad_request",
        "other",
        "unknown"};
    static constexpr std::array<int, 12> kStatuses{
        200, 400, 403, 404, 405, 413, 429, 431, 500, 503, 501, -1};

    const double startTime_; // seconds since the epoch
    std::array<std::array<std::atomic<std::uint64_t>, kStatuses.size()>, kRoutes.size()>
        requests_{};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Refusal::Count)> refused_{};
    std::atomic<std::uint64_t> evicted_{0};
    std::atomic<std::int64_t> open_{0};
};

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
