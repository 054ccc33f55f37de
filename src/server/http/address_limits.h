#pragma once
// The two limits per client address (or IPv6 /64): submissions per minute, open connections.

#include "server/thread_safety.h"

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

namespace talo::server
{

// Submissions per address: a bucket of `perMinute` that refills evenly over a minute.
class SubmissionLimit
{
public:
    // At most `maxAddresses` are remembered at once.
    explicit SubmissionLimit(int perMinute, std::size_t maxAddresses = 65536);
    // False when the address is over its limit; `firstRefusal` is set for the first refusal of
    // that address in a minute, so that it is logged once.
    bool allow(std::string_view peer, std::chrono::steady_clock::time_point now, bool &firstRefusal)
        EXCLUDES(mutex_);

private:
    void makeRoom(std::chrono::steady_clock::time_point now) REQUIRES(mutex_);

    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point updated;
        std::chrono::steady_clock::time_point lastLogged;
    };
    const double perMinute_;
    const std::size_t maxAddresses_;
    Mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_ GUARDED_BY(mutex_);
};

// Open connections per address. Not locked itself: the HTTP front admits a connection under
// the lock that also guards its list of sessions, so that counting and evicting are one step.
class ConnectionLimit
{
public:
    explicit ConnectionLimit(int perAddress);
    bool full(const std::string &address) const;
    void take(const std::string &address);
    void release(const std::string &address);

private:
    const int perAddress_;
    std::unordered_map<std::string, int> open_;
};

} // namespace talo::server
