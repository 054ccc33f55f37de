#pragma once
// What the score board and its threads are told at start, each with its default.

#include "protocol/protocol.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace talo::server
{

struct BoardSettings {
    std::int64_t listMax = protocol::kDefaultListMax; // entries in one list answer
    // How long a submission may wait for the database before it counts as failed.
    std::chrono::milliseconds writeTimeout{3000};
    // Submissions in one transaction; their ids fit in one PostgreSQL notification.
    std::size_t maxBatch = 256;
    // A batch that starts smaller than the last one waits at most this long (and at most half
    // as long as the last commit took) for the clients that batch answered. Off: measured at 32
    // clients, a writer that takes what waits at once commits while the network threads read
    // the next requests, 1.2 to 1.4 times as many durable submissions as one that waits for
    // them (bench/server/commit_bench.sh).
    std::chrono::microseconds gatherMax{0};
    // While the ranking loads, how long a read deeper than the first page waits for it.
    std::chrono::milliseconds loadWait{20000};
    // Submissions waiting for the writer; more are answered "not stored" at once, so that a
    // hung database cannot hold an unbounded number of clients.
    std::size_t maxQueue = 1024;
    // A submission of the same name and points as one stored this long ago or less is a
    // repeat (a balancer's retry, a client's resend): answered stored, not stored again.
    std::chrono::seconds repeatWindow{600};
    // An idle writer tries the database this often, so that an outage shows without traffic.
    std::chrono::milliseconds probeInterval{1000};
};

} // namespace talo::server
