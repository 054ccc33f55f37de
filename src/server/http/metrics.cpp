#include "server/http/metrics.h"

#include <cstring>

namespace talo::server
{

Metrics::Metrics()
    : startTime_(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count())
{
}

void Metrics::request(const char *route, int status)
{
    std::size_t r = 0;
    while (r + 1 < kRoutes.size() && std::strcmp(kRoutes[r], route) != 0)
        ++r;
    // Statuses the server does not send share the last slot; it is shown as "other".
    std::size_t s = 0;
    while (s + 1 < kStatuses.size() && kStatuses[s] != status)
        ++s;
    requests_[r][s].fetch_add(1, std::memory_order_relaxed);
}

} // namespace talo::server
