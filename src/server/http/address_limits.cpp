#include "server/http/address_limits.h"

#include <algorithm>

namespace talo::server
{

SubmissionLimit::SubmissionLimit(int perMinute)
    : perMinute_(std::max(perMinute, 1))
{
}

bool SubmissionLimit::allow(
    std::string_view peer, std::chrono::steady_clock::time_point now, bool &firstRefusal)
{
    using namespace std::chrono;
    firstRefusal = false;
    MutexLock lock(mutex_);
    // Full buckets tell nothing: drop them rather than keep every address ever seen. Should a
    // flood of fresh addresses fill the table within a minute, start it afresh: those
    // addresses would have got full buckets anyway.
    if (buckets_.size() >= 65536) {
        std::erase_if(buckets_, [&](const auto &item) {
            return now - item.second.updated >= minutes(1);
        });
        if (buckets_.size() >= 32768)
            buckets_.clear();
    }
    auto [it, fresh] = buckets_.try_emplace(std::string(peer), Bucket{perMinute_, now, {}});
    Bucket &b = it->second;
    if (!fresh) {
        const double refill = duration<double>(now - b.updated).count() / 60.0 * perMinute_;
        b.tokens = std::min(perMinute_, b.tokens + refill);
        b.updated = now;
    }
    if (b.tokens >= 1.0) {
        b.tokens -= 1.0;
        return true;
    }
    if (b.lastLogged == steady_clock::time_point{} || now - b.lastLogged >= minutes(1)) {
        b.lastLogged = now;
        firstRefusal = true;
    }
    return false;
}

ConnectionLimit::ConnectionLimit(int perAddress)
    : perAddress_(perAddress)
{
}

bool ConnectionLimit::full(const std::string &address) const
{
    const auto it = open_.find(address);
    return it != open_.end() && it->second >= perAddress_;
}

void ConnectionLimit::take(const std::string &address)
{
    ++open_[address];
}

void ConnectionLimit::release(const std::string &address)
{
    const auto it = open_.find(address);
    if (it != open_.end() && --it->second <= 0)
        open_.erase(it);
}

} // namespace talo::server
