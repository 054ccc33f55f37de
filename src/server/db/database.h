#pragma once
// Where the scores live. A database hands out connections; each connection is used by one
// thread at a time. Names are Windows-1252 bytes on this side; the stores keep them as UTF-8
// text so that operators can read them with the database's own tools.

#include "core/ports.h"
#include "server/db/stored_score.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talo::server
{

// The entry the game reads: points and the name's Windows-1252 bytes.
using talo::ScoreEntry;

// What an operator does to listed scores.
enum class Moderation { Hide, HideName, Unhide, Delete };

struct NewScore {
    std::int32_t points = 0;
    std::string name; // Windows-1252 bytes
};

// What a snapshot of the ranking is checked against, read in one transaction: which database
// it is, how often scores were hidden, shown, deleted, changed or stored below the highest id
// (a counter the database keeps itself, whoever made the change), the highest id and the row
// there, and how many rows above `since` there are, listed or hidden.
struct ChangeMark {
    std::uint64_t identity = 0;
    std::int64_t generation = 0;
    std::int64_t maxId = 0;
    std::string maxRow; // points, name and time stored of the row at maxId
    std::string sinceRow; // the same of the row at `since`; empty when there is none
    std::int64_t storedSince = 0; // rows with an id above `since`
    std::int64_t hiddenSince = 0; // of them, hidden ones
};

class ScoreConnection
{
public:
    virtual ~ScoreConnection() = default;
    // Stores every score in one transaction and returns their ids in the same order, once the
    // transaction is durable; a repeat (see setRepeatWindow) gets the id stored before. Nothing
    // when it failed; then none of them is stored, or, where outcomeKnown() says so, the
    // outcome is unknown. Waits for locks at most until `deadline`.
    virtual std::optional<std::vector<std::int64_t>> addBatch(
        const std::vector<NewScore> &scores, std::chrono::steady_clock::time_point deadline) = 0;
    // Every stored score, in any order.
    virtual std::optional<std::vector<StoredScore>> loadAll() = 0;
    // The best `count` scores in rank order (points descending, then id), read through the
    // database's index: what the lists show first, in milliseconds whatever the size.
    virtual std::optional<std::vector<StoredScore>> loadTop(std::int64_t count)
    {
        auto all = loadAll();
        if (all) {
            std::sort(all->begin(), all->end(), [](const StoredScore &a, const StoredScore &b) {
                return a.points != b.points ? a.points > b.points : a.id < b.id;
            });
            all->resize(
                std::min(all->size(), static_cast<std::size_t>(std::max<std::int64_t>(count, 0))));
        }
        return all;
    }
    // Every stored score, in any order, from one consistent read, handed to `take` in pieces of
    // `first` scores and then of what `take` returns, so that a copy of them all is never held.
    // `take` may move the piece away; returning 0 ends the read. False when the read failed or
    // was ended.
    using TakePiece = std::function<std::size_t(std::vector<StoredScore> &piece)>;
    virtual bool loadPieces(std::size_t first, const TakePiece &take)
    {
        (void)first;
        auto all = loadAll();
        return all && take(*all) > 0;
    }
    // The database's change mark; nothing where it keeps none (a snapshot is then never used).
    // The counts of rows above `since` only when `countSince` (they cost a read of those rows).
    virtual std::optional<ChangeMark> changeMark(std::int64_t since, bool countSince)
    {
        (void)since, (void)countSince;
        return std::nullopt;
    }
    // The listed scores with an id above `id`.
    virtual std::optional<std::vector<StoredScore>> loadSince(std::int64_t id)
    {
        (void)id;
        return std::nullopt;
    }
    // The change counter just before and just after the last moderate(), read inside its
    // transaction: whether it alone changed the scores. Nothing where it is not known.
    virtual std::optional<std::pair<std::int64_t, std::int64_t>> moderationGenerations() const
    {
        return std::nullopt;
    }
    // After addBatch failed: false when the failure leaves open whether the scores were stored
    // (the connection broke while the commit was under way).
    virtual bool outcomeKnown() const { return true; }
    // What the last failed call said, for the log.
    virtual std::string lastError() const { return {}; }
    // Begins a write transaction and rolls it back, storing nothing: whether the database takes
    // writes now. Waits at most until `deadline` where the database lets it.
    virtual bool probe(std::chrono::steady_clock::time_point deadline)
    {
        (void)deadline;
        return true;
    }
    // Housekeeping between two batches, after the answers of the first: only the next batch
    // waits for it.
    virtual void upkeep() { }
    // Hides the score `id` (or every score of `name`, Windows-1252), shows it again or deletes
    // it, and tells the other instances. The scores whose listing changed; nothing when the
    // database failed.
    virtual std::optional<std::vector<StoredScore>> moderate(
        Moderation action, std::int64_t id, const std::string &name)
    {
        (void)action, (void)id, (void)name;
        return std::nullopt;
    }
};

// What other server instances on the same database store. Called on a thread of the database.
class ScoreWatch
{
public:
    virtual ~ScoreWatch() = default;
    virtual void stored(std::vector<StoredScore> scores) = 0;
    // Notifications may have been missed (at start and after a lost connection): all scores.
    virtual void reload(std::vector<StoredScore> all) = 0;
    // An operator on another instance hid or deleted these scores (id and points).
    virtual void removed(std::vector<StoredScore> scores) = 0;
};

class ScoreDatabase
{
public:
    virtual ~ScoreDatabase() = default;
    // Nothing when no connection can be made; `error` then says why.
    virtual std::unique_ptr<ScoreConnection> connect(std::string &error) = 0;
    // Starts telling `watch` about scores of other instances, until unwatch(). A database that
    // belongs to one server alone does nothing.
    virtual void watch(ScoreWatch *) { }
    virtual void unwatch() { }
    // unwatch() by `deadline`: false when the listener is still inside a call then (a hung
    // database); it then keeps running, and the watch must stay.
    virtual bool stopWatching(std::chrono::steady_clock::time_point deadline)
    {
        (void)deadline;
        unwatch();
        return true;
    }
    virtual const char *kind() const = 0;
    // True while the database could only be opened for reading (a full disk).
    virtual bool readOnly() const { return false; }
    // The SQLite file, for a backup; empty for other databases.
    virtual std::string file() const { return {}; }
    // Where the ranking's snapshot is kept between a clean stop and the next start; empty: none.
    virtual std::string snapshotFile() const { return {}; }
    // Whether the listener for other instances' scores is connected and listening; nothing for
    // a database that has none.
    virtual std::optional<bool> listening() const { return std::nullopt; }
    // How often the listener had to connect again after losing its connection.
    virtual std::uint64_t listenerReconnects() const { return 0; }
    // Other instances' scores the listener read from the database, not from their
    // notification (an instance of before, a name too long for it, a payload unreadable).
    virtual std::uint64_t foreignScoresRead() const { return 0; }

    // A score of the same points and name stored at most this long ago is not stored again:
    // addBatch returns the id of the one stored. Zero stores every score.
    void setRepeatWindow(std::chrono::seconds window) { repeatWindow_ = window.count(); }
    std::int64_t repeatWindowSeconds() const { return repeatWindow_; }

private:
    std::atomic<std::int64_t> repeatWindow_{0};
};

} // namespace talo::server
