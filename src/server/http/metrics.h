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
// Why a connection was closed as soon as it was accepted: its address has its share, no room,
// the server stops.
enum class ConnectionRefusal { PerAddress, NoRoom, Stopping, Count };
// Why an admitted connection ended: after an answer that ends it (HTTP/1.0, "close"), by the
// client, no whole request in time, closed idle or its submission answered early to make room
// for a newcomer, a failed write, closed by a stop, closed unanswered because its submission's
// outcome was not known in time.
enum class ConnectionEnd {
    Answered,
    Client,
    Timeout,
    Evicted,
    Preempted,
    Error,
    Draining,
    Unanswered,
    Count
};

class Metrics
{
public:
    Metrics();

    // One answer, and how long it took from the complete request (as in the access log).
    void request(const char *route, int status, std::chrono::steady_clock::duration took);
    void refused(Refusal why) { ++refused_[static_cast<std::size_t>(why)]; }
    void connectionRefused(ConnectionRefusal why)
    {
        refusedConnections_[static_cast<std::size_t>(why)].fetch_add(1, std::memory_order_relaxed);
    }
    void connectionEnded(ConnectionEnd why)
    {
        endedConnections_[static_cast<std::size_t>(why)].fetch_add(1, std::memory_order_relaxed);
    }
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

    // Upper bounds of the request duration buckets, in seconds; the last bucket is above them.
    static constexpr std::array<double, 14> kDurationBounds{
        0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

    std::uint64_t requests(std::size_t route, std::size_t status) const
    {
        return requests_[route][status].load(std::memory_order_relaxed);
    }
    // Per-bucket counts (not cumulative) and the sum of seconds of one route and status.
    std::array<std::uint64_t, kDurationBounds.size() + 1> durations(
        std::size_t route, std::size_t status) const;
    double durationSum(std::size_t route, std::size_t status) const
    {
        return static_cast<double>(durationNanos_[route][status].load(std::memory_order_relaxed))
            / 1e9;
    }
    std::uint64_t refusedConnections(ConnectionRefusal why) const
    {
        return refusedConnections_[static_cast<std::size_t>(why)].load(std::memory_order_relaxed);
    }
    std::uint64_t endedConnections(ConnectionEnd why) const
    {
        return endedConnections_[static_cast<std::size_t>(why)].load(std::memory_order_relaxed);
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
    using Buckets = std::array<std::atomic<std::uint64_t>, kDurationBounds.size() + 1>;
    std::array<std::array<Buckets, kStatuses.size()>, kRoutes.size()> durations_{};
    std::array<std::array<std::atomic<std::uint64_t>, kStatuses.size()>, kRoutes.size()>
        durationNanos_{};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Refusal::Count)> refused_{};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(ConnectionRefusal::Count)>
        refusedConnections_{};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(ConnectionEnd::Count)>
        endedConnections_{};
    std::atomic<std::uint64_t> evicted_{0};
    std::atomic<std::int64_t> open_{0};
};

} // namespace talo::server
