#include "server/http/address_limits.h"

#include <algorithm>
#include <vector>

namespace talo::server
{

SubmissionLimit::SubmissionLimit(int perMinute, std::size_t maxAddresses)
    : perMinute_(std::max(perMinute, 1))
    , maxAddresses_(std::max<std::size_t>(maxAddresses, 2))
{
}

bool SubmissionLimit::allow(
    std::string_view peer, std::chrono::steady_clock::time_point now, bool &firstRefusal)
{
    using namespace std::chrono;
    firstRefusal = false;
    MutexLock lock(mutex_);
    if (buckets_.size() >= maxAddresses_)
        makeRoom(now);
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

// Full buckets tell nothing and go first. Should fresh addresses still fill the table, those
// with the most left go, down to half the table: an address that used its submissions stays
// counted, whoever floods the table with new ones (each of those has all but one left). Each
// pass frees half the table, so the cost per new address stays constant.
void SubmissionLimit::makeRoom(std::chrono::steady_clock::time_point now)
{
    std::vector<std::pair<double, const std::string *>> left;
    left.reserve(buckets_.size());
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        const double refill =
            std::chrono::duration<double>(now - it->second.updated).count() / 60.0 * perMinute_;
        const double tokens = std::min(perMinute_, it->second.tokens + refill);
        if (tokens >= perMinute_) {
            it = buckets_.erase(it);
        } else {
            left.emplace_back(tokens, &it->first);
            ++it;
        }
    }
    const std::size_t keep = maxAddresses_ / 2;
    if (left.size() <= keep)
        return;
    std::nth_element(left.begin(), left.begin() + keep, left.end());
    std::vector<std::string> drop;
    drop.reserve(left.size() - keep);
    for (auto it = left.begin() + keep; it != left.end(); ++it)
        drop.push_back(*it->second);
    for (const auto &key : drop)
        buckets_.erase(key);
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
