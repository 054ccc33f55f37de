#pragma once
// The score list as the handlers see it: a pool of database connections and a cache of the
// top of the list, which every stored score (here or, for PostgreSQL, on another instance)
// invalidates. The game asks for the list from rank 1 after each game, so that is the hot path.

#include "server/score_db.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talo::server
{

class Scoreboard
{
public:
    // `cachedRanks`: how many entries from rank 1 on are kept in memory.
    Scoreboard(std::unique_ptr<ScoreDatabase> db, std::int64_t cachedRanks);
    ~Scoreboard();

    bool add(std::int32_t points, std::string_view name);
    // Ranks from `first` (1-based) on, at most `limit` entries. Nothing when the database fails.
    std::optional<std::vector<ScoreEntry>> range(std::int64_t first, std::int64_t limit);
    std::optional<std::int64_t> count();

    const char *kind() const { return db_->kind(); }

private:
    struct Lease;
    std::unique_ptr<ScoreConnection> acquire();
    void release(std::unique_ptr<ScoreConnection> conn);
    std::uint64_t generation() const;

    std::unique_ptr<ScoreDatabase> db_;
    const std::int64_t cachedRanks_;

    std::mutex poolMutex_;
    std::vector<std::unique_ptr<ScoreConnection>> idle_;

    std::mutex cacheMutex_;
    std::uint64_t localChanges_ = 0;
    bool cacheValid_ = false;
    std::uint64_t cacheGeneration_ = 0;
    std::vector<ScoreEntry> cache_;
    std::int64_t cacheCount_ = 0;
};

} // namespace talo::server
