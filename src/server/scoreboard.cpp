/*
 * Serves score reads and writes over pooled database connections and keeps the top of the list in
 * memory. add(), range() and count() borrow a connection through a Lease, whose destructor hands
 * it back. range() answers from the cache while the generation it was filled under still holds,
 * and add() moves that generation on. poolMutex_ guards the idle connections, cacheMutex_ the
 * cache and localChanges_; the two are not held together, and calls on a ScoreConnection are made
 * with neither held.
 */
#include "server/scoreboard.h"

#include <algorithm>

namespace talo::server
{

// Gives a connection back to the pool unless it failed; a failed one is dropped so that the
// next request opens a fresh one.
struct Scoreboard::Lease {
    Scoreboard &board;
    std::unique_ptr<ScoreConnection> conn;
    bool failed = false;
    ~Lease()
    {
        if (conn && !failed)
            board.release(std::move(conn));
    }
};

Scoreboard::Scoreboard(std::unique_ptr<ScoreDatabase> db, std::int64_t cachedRanks)
    : db_(std::move(db))
    , cachedRanks_(std::max<std::int64_t>(cachedRanks, 0))
{
}

Scoreboard::~Scoreboard() = default;

// The connection returned last goes out first. With none idle, a new one is opened after the lock
// is dropped, so a slow connect does not block the pool. Null means the connect failed.
std::unique_ptr<ScoreConnection> Scoreboard::acquire()
{
    {
        std::lock_guard lock(poolMutex_);
        if (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            return conn;
        }
    }
    std::string error;
    return db_->connect(error);
}

void Scoreboard::release(std::unique_ptr<ScoreConnection> conn)
{
    std::lock_guard lock(poolMutex_);
    idle_.push_back(std::move(conn));
}

// Call with cacheMutex_ held, which guards localChanges_. A change here or on another instance
// alters the sum.
std::uint64_t Scoreboard::generation() const
{
    return localChanges_ + db_->foreignChanges();
}

bool Scoreboard::add(std::int32_t points, std::string_view name)
{
    Lease lease{*this, acquire()};
    if (!lease.conn)
        return false;
    const bool stored = lease.conn->add(points, name);
    lease.failed = !stored;
    std::lock_guard lock(cacheMutex_);
    ++localChanges_; // also after a failure: the outcome of a lost connection is unknown
    return stored;
}

std::optional<std::vector<ScoreEntry>> Scoreboard::range(std::int64_t first, std::int64_t limit)
{
    first = std::max<std::int64_t>(first, 1);
    limit = std::max<std::int64_t>(limit, 0);
    const std::int64_t offset = first - 1;

    std::uint64_t seen = 0;
    bool cacheable = false;
    {
        std::lock_guard lock(cacheMutex_);
        seen = generation();
        cacheable = db_->changesVisible();
        if (cacheable && cacheValid_ && cacheGeneration_ == seen) {
            // A cache shorter than cachedRanks_ holds the whole list: with 100 cached ranks and 40
            // rows, a request from rank 200 on gets an empty answer without a query.
            const bool complete = cacheCount_ < cachedRanks_;
            if (complete || offset + limit <= cachedRanks_) {
                const auto size = static_cast<std::int64_t>(cache_.size());
                const auto begin = std::min(offset, size);
                const auto end = std::min(offset + limit, size);
                return std::vector<ScoreEntry>(cache_.begin() + begin, cache_.begin() + end);
            }
        }
    }

    Lease lease{*this, acquire()};
    if (!lease.conn)
        return std::nullopt;
    // Even a request for ranks 1 to 10 reads the whole top, so that later ones find it in memory.
    const bool fill = cacheable && offset + limit <= cachedRanks_;
    auto rows = fill ? lease.conn->range(0, cachedRanks_) : lease.conn->range(offset, limit);
    if (!rows) {
        lease.failed = true;
        return std::nullopt;
    }
    if (!fill)
        return rows;

    std::vector<ScoreEntry> out;
    const auto size = static_cast<std::int64_t>(rows->size());
    const auto begin = std::min(offset, size);
    const auto end = std::min(offset + limit, size);
    out.assign(rows->begin() + begin, rows->begin() + end);
    std::lock_guard lock(cacheMutex_);
    // A score stored while the rows were read makes them stale at once.
    if (generation() == seen) {
        cache_ = std::move(*rows);
        cacheCount_ = static_cast<std::int64_t>(cache_.size());
        cacheGeneration_ = seen;
        cacheValid_ = true;
    }
    return out;
}

std::optional<std::int64_t> Scoreboard::count()
{
    Lease lease{*this, acquire()};
    if (!lease.conn)
        return std::nullopt;
    auto n = lease.conn->count();
    lease.failed = !n;
    return n;
}

} // namespace talo::server
