#pragma once
// The score list as the handlers see it. The ranking lives in memory, loaded at start, so any
// page is answered without the database. The board owns the ranking and its lock; its parts
// each own their thread and their lock and call into the board, never the other way round
// while the board holds the ranking: the writer (ScoreWriter, with its watchdog) stores the
// submissions and hands the durable ones over; the load (RankingLoad) reads the whole ranking
// behind the first page; the prepared answers (PreparedLists) are rebuilt from the ranking.

#include "protocol/protocol.h"
#include "server/board/board_settings.h"
#include "server/board/prepared_lists.h"
#include "server/board/ranking.h"
#include "server/board/ranking_load.h"
#include "server/board/score_writer.h"
#include "server/db/database.h"
#include "server/thread_safety.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talo::server
{

class Scoreboard final : private ScoreWatch, private StoredSink, private LoadTarget
{
public:
    Scoreboard(std::unique_ptr<ScoreDatabase> db, BoardSettings settings);
    ~Scoreboard() override;
    Scoreboard(const Scoreboard &) = delete;
    Scoreboard &operator=(const Scoreboard &) = delete;

    // Reads the first page of the ranking, starts the writer and loads the rest of the ranking
    // behind them. False, with the reason in `error`, when the scores cannot be read.
    bool start(std::string &error) EXCLUDES(rankingMutex_);
    // Takes no more submissions, stores those waiting and ends the threads by `deadline`:
    // what is still queued then is answered "not stored", what a transaction holds gets no
    // answer. False when a thread is still inside a call to the database at the deadline: the
    // caller then ends the process without destroying the board.
    bool stop(std::chrono::steady_clock::time_point deadline =
                  std::chrono::steady_clock::time_point::max());

    // `done(true)` once the score is durable and listed, `done(false)` once it can no longer
    // be stored; dropped without a call (and what it holds with it) when its transaction's
    // outcome is not known in time. Called on the writer thread, or where answerOn() says.
    using Done = ScoreWriter::Done;
    void add(std::int32_t points, std::string name, Done done);

    // Runs the answers of a batch, all of them in one call: a batch then costs one hand-over
    // to the network threads, not one per submission. Set before the first submission.
    using Runner = ScoreWriter::Runner;
    void answerOn(Runner runner) { writer_.answerOn(std::move(runner)); }

    // What the writer did so far.
    using Counters = WriterCounters::Counts;
    static constexpr auto kCommitBounds = WriterCounters::kCommitBounds;
    Counters counters() const { return writer_.counters().get(); }
    // Submissions waiting for the writer, and those in the transaction it runs now.
    ScoreWriter::Backlog backlog() const { return writer_.backlog(); }
    // Rows the background load of the whole ranking has read so far.
    std::uint64_t rowsRead() const { return load_.rowsRead(); }

    std::int64_t count() const EXCLUDES(rankingMutex_);
    std::vector<ScoreEntry> range(std::int64_t first, std::int64_t count) const
        EXCLUDES(rankingMutex_);
    // The same with the database ids, for the operator.
    std::vector<StoredScore> rows(std::int64_t first, std::int64_t count) const
        EXCLUDES(rankingMutex_);
    // The list format the game reads: points TAB name CR per entry.
    std::string listBody(std::int64_t first, std::int64_t count) const EXCLUDES(rankingMutex_);
    // The ready answer for ranks 1 to `count` when it is one of the kept ones, else nothing.
    std::shared_ptr<const std::string> preparedList(std::int64_t count) const
    {
        return prepared_.get(count);
    }

    // An operator's action, on a connection of its own; the ranking and the prepared answers
    // follow at once. The scores it changed; nothing, with the reason, when the database failed.
    std::optional<std::vector<StoredScore>> moderate(
        Moderation action, std::int64_t id, const std::string &name, std::string &error)
        EXCLUDES(rankingMutex_);
    // The SQLite file, for a backup; empty for other databases.
    std::string databaseFile() const { return db_->file(); }

    const char *kind() const { return db_->kind(); }
    // False while the database takes no writes: the last write or probe failed, or one has
    // been under way past the write deadline, or the file could only be opened read-only.
    bool writable() const { return writer_.writable(); }
    // The writer runs and is not stuck in one transaction far past the submissions' deadline.
    bool writerAlive() const { return writer_.alive(); }
    // Whether the listener for other instances' scores is connected (PostgreSQL); nothing for
    // a database of this server alone.
    std::optional<bool> listening() const { return db_->listening(); }
    // Connections made again after one was lost: the writer's and the listener's.
    std::uint64_t reconnects() const
    {
        return writer_.counters().get().reconnects + db_->listenerReconnects();
    }

    // What a health check answers: 200 while lists are served and scores can be stored, 503
    // while the writer is stuck or the database takes no writes.
    struct Health {
        int status = 200;
        const char *body = "ok\n";
    };
    Health health() const;

    // Whether ranks `first` to `first + count - 1` can be answered now: always, but while the
    // ranking still loads only within the first page.
    bool canAnswer(std::int64_t first, std::int64_t count) const EXCLUDES(rankingMutex_);
    // Whether the whole ranking is in memory (count() is the number of stored scores).
    bool loaded() const;
    // Whether the ranking came from its snapshot (and what was stored since), not from a read
    // of every score.
    bool loadedFromSnapshot() const { return fromSnapshot_; }
    // Runs `work(true)` once the whole ranking is loaded (at once when it is), or `work(false)`
    // when it is not within the load wait. On the loader's thread, or on the caller's.
    void whenLoaded(std::function<void(bool loaded)> work);

private:
    void merge(std::vector<StoredScore> scores) EXCLUDES(rankingMutex_);
    // Rebuilds the prepared answers: the lists' turn first, then the ranking's lock.
    void refreshPrepared() EXCLUDES(rankingMutex_);
    void takeOver(Ranking &snapshot) REQUIRES(rankingMutex_);
    // The writer's.
    void listStored(std::vector<StoredScore> scores) override EXCLUDES(rankingMutex_);
    // The load's.
    bool stillLoading() const override { return loading_; }
    bool takeLoaded(Ranking loaded) override EXCLUDES(rankingMutex_);
    bool readSnapshot(ScoreConnection &conn, Ranking &loaded) override EXCLUDES(rankingMutex_);
    // At a clean stop: the ranking to its snapshot, when it is known to hold exactly what the
    // database lists.
    void writeSnapshot() EXCLUDES(rankingMutex_);
    // The listener's.
    void stored(std::vector<StoredScore> scores) override EXCLUDES(rankingMutex_);
    void reload(std::vector<StoredScore> all) override EXCLUDES(rankingMutex_);
    void removed(std::vector<StoredScore> scores) override EXCLUDES(rankingMutex_);

    std::unique_ptr<ScoreDatabase> db_;
    const BoardSettings settings_;

    mutable SharedMutex rankingMutex_;
    Ranking ranking_ GUARDED_BY(rankingMutex_);
    // While the ranking loads it holds the first page and what was stored since, and only
    // ranks up to known_ are sure. loading_ is read without the lock but set under it.
    std::atomic<bool> loading_{false};
    std::int64_t known_ GUARDED_BY(rankingMutex_) = 0;
    // Scores taken down while the ranking loads: the loaded snapshot may still hold them.
    std::vector<StoredScore> removedWhileLoading_ GUARDED_BY(rankingMutex_);
    // The database's change mark at start. The counter follows this server's own moderation;
    // a change by anyone else leaves it unknown, and no snapshot is written.
    std::optional<ChangeMark> startMark_; // set before the threads start
    std::optional<std::int64_t> generation_ GUARDED_BY(rankingMutex_);
    std::atomic<bool> fromSnapshot_{false};
    bool snapshotWritten_ = false;

    // Each takes its own lock only, and calls the board only without it.
    PreparedLists prepared_;
    RankingLoad load_;
    ScoreWriter writer_;
    bool watching_ = false;
};

} // namespace talo::server
