/*
 * Counts finished requests in fixed tables of atomics, indexed by route, status and duration
 * bucket, and reads the buckets back. Relaxed order is enough because no counter guards other
 * data.
 */
#include "server/http/metrics.h"

#include <algorithm>
#include <cstring>

namespace talo::server
{

Metrics::Metrics()
    : startTime_(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count())
{
}

void Metrics::request(const char *route, int status, std::chrono::steady_clock::duration took)
{
    // The search stops at the last entry, so a route not in the table counts as "unknown".
    std::size_t r = 0;
    while (r + 1 < kRoutes.size() && std::strcmp(kRoutes[r], route) != 0)
        ++r;
    // Statuses the server does not send share the last slot; it is shown as "other".
    std::size_t s = 0;
    while (s + 1 < kStatuses.size() && kStatuses[s] != status)
        ++s;
    requests_[r][s].fetch_add(1, std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(took).count();
    std::size_t b = 0;
    // Bounds are inclusive: 3 ms passes 0.0005, 0.001 and 0.0025 and lands at index 3 (0.005);
    // more than 10 s lands in the extra slot, index 14.
    while (b < kDurationBounds.size() && seconds > kDurationBounds[b])
        ++b;
    durations_[r][s][b].fetch_add(1, std::memory_order_relaxed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    durationNanos_[r][s].fetch_add(
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, nanos)), std::memory_order_relaxed);
}

std::array<std::uint64_t, Metrics::kDurationBounds.size() + 1> Metrics::durations(
    std::size_t route, std::size_t status) const
{
    std::array<std::uint64_t, kDurationBounds.size() + 1> out{};
    // Read one by one while requests go on, so the buckets need not be of one moment.
    for (std::size_t b = 0; b < out.size(); ++b)
        out[b] = durations_[route][status][b].load(std::memory_order_relaxed);
    return out;
}

} // namespace talo::server
