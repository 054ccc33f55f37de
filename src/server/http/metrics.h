#pragma once
// What the front and the site count for the operator, without a lock on every request. The
// page that shows it lives in ops (metrics_page.h).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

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

    std::uint64_t requests(std::size_t route, std::size_t status) const
    {
        return requests_[route][status].load(std::memory_order_relaxed);
    }
    std::uint64_t refusals(Refusal why) const
    {
        return refused_[static_cast<std::size_t>(why)].load();
    }
    std::uint64_t evictions() const { return evicted_.load(); }
    std::int64_t openConnections() const { return open_.load(); }
    double startTime() const { return startTime_; }

private:
    const double startTime_; // seconds since the epoch
    std::array<std::array<std::atomic<std::uint64_t>, kStatuses.size()>, kRoutes.size()>
        requests_{};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Refusal::Count)> refused_{};
    std::atomic<std::uint64_t> evicted_{0};
    std::atomic<std::int64_t> open_{0};
};

} // namespace talo::server
