#pragma once
// The score list as the handlers see it. The ranking lives in memory, loaded at start, so any
// page is answered without the database. One writer thread owns the database connection: it
// takes every submission waiting at that moment, stores them in one transaction and, once that
// is durable, puts them into the ranking and only then reports them stored. The bytes of the
// answers the game asks for (the Top 10 and the first page) are kept ready and replaced as a
// whole when a score changes them.

#include "protocol/protocol.h"
#include "server/board/ranking.h"
#include "server/db/database.h"
#include "server/thread_safety.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talo::server
{

struct BoardSettings {
    std::int64_t listMax = protocol::kDefaultListMax; // entries in one list answer
    // How long a submission may wait for the database before it counts as failed.
    std::chrono::milliseconds writeTimeout{3000};
    // Submissions in one transaction; their ids fit in one PostgreSQL notification.
    std::size_t maxBatch = 256;
    // A batch that starts smaller than the last one waits at most this long (and at most half
    // as long as the last commit took) for the clients that batch answered.
    std::chrono::microseconds gatherMax{2000};
    // While the ranking loads, how long a read deeper than the first page waits for it.
    std::chrono::milliseconds loadWait{20000};
    // Submissions waiting for the writer; more are answered "not stored" at once, so that a
    // hung database cannot hold an unbounded number of clients.
    std::size_t maxQueue = 1024;
};

class Scoreboard final : private ScoreWatch
{
public:
    Scoreboard(std::unique_ptr<ScoreDatabase> db, BoardSettings settings);
    ~Scoreboard() override;
    Scoreboard(const Scoreboard &) = delete;
    Scoreboard &operator=(const Scoreboard &) = delete;

    // Reads the first page of the ranking, starts the writer and loads the rest of the ranking
    // behind them. False, with the reason in `error`, when the scores cannot be read.
    bool start(std::string &error) EXCLUDES(rankingMutex_, loadMutex_);
    // Answers every waiting submission as failed and ends the writer.
    void stop() EXCLUDES(loadMutex_, queueMutex_);

    // `done(true)` once the score is durable and listed, `done(false)` when it could not be
    // stored in time. Called on the writer thread, or where answerOn() says.
    using Done = std::function<void(bool stored)>;
    void add(std::int32_t points, std::string name, Done done) EXCLUDES(queueMutex_);

    // Runs the answers of a batch, all of them in one call: a batch then costs one hand-over
    // to the network threads, not one per submission. Set before the first submission.
    using Runner = std::function<void(std::function<void()>)>;
    void answerOn(Runner runner) { runner_ = std::move(runner); }

    // What the writer did so far.
    struct Counters {
        std::uint64_t batches = 0; // transactions tried
        std::uint64_t stored = 0; // scores in the transactions that succeeded
        std::uint64_t writerWakes = 0; // wake-ups of the writer by a submission
        std::uint64_t handOvers = 0; // calls of the runner
        std::uint64_t gathers = 0; // batches that waited for more submissions
        std::uint64_t fromElsewhere = 0; // scores other instances stored, as they arrived
        std::uint64_t queueFull = 0; // submissions refused at once: the queue was full
        std::uint64_t timedOut = 0; // submissions answered "not stored" at their deadline
        // Batches by size: 1, 2-3, 4-7, ... 128-255, 256 and more.
        std::array<std::uint64_t, 9> sizes{};
        // Transactions by the time they took, per upper bound of kCommitBounds and above.
        std::array<std::uint64_t, 13> commitTimes{};
        double commitSeconds = 0;
    };
    static constexpr std::array<double, 12> kCommitBounds{
        0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};
    Counters counters() const EXCLUDES(countersMutex_);

    std::int64_t count() const EXCLUDES(rankingMutex_);
    std::vector<ScoreEntry> range(std::int64_t first, std::int64_t count) const
        EXCLUDES(rankingMutex_);
    // The same with the database ids, for the operator.
    std::vector<StoredScore> rows(std::int64_t first, std::int64_t count) const
        EXCLUDES(rankingMutex_);
    // The list format the game reads: points TAB name CR per entry.
    std::string listBody(std::int64_t first, std::int64_t count) const EXCLUDES(rankingMutex_);
    // The ready answer for ranks 1 to `count` when it is one of the kept ones, else nothing.
    std::shared_ptr<const std::string> preparedList(std::int64_t count) const;

    // An operator's action, on a connection of its own; the ranking and the prepared answers
    // follow at once. The scores it changed; nothing, with the reason, when the database failed.
    std::optional<std::vector<StoredScore>> moderate(
        Moderation action, std::int64_t id, const std::string &name, std::string &error)
        EXCLUDES(rankingMutex_);
    // The SQLite file, for a backup; empty for other databases.
    std::string databaseFile() const { return db_->file(); }

    const char *kind() const { return db_->kind(); }
    // False while the database takes no writes (a full disk): lists only.
    bool writable() const { return !db_->readOnly(); }
    // The writer runs and is not stuck in one transaction far past the submissions' deadline.
    bool writerAlive() const;

    // Whether ranks `first` to `first + count - 1` can be answered now: always, but while the
    // ranking still loads only within the first page.
    bool canAnswer(std::int64_t first, std::int64_t count) const EXCLUDES(rankingMutex_);
    // Whether the whole ranking is in memory (count() is the number of stored scores).
    bool loaded() const;
    // Runs `work(true)` once the whole ranking is loaded (at once when it is), or `work(false)`
    // when it is not within the load wait. On the loader's thread, or on the caller's.
    void whenLoaded(std::function<void(bool loaded)> work) EXCLUDES(loadMutex_);

private:
    // The writer or the watchdog answers, whichever comes first; the other is ignored.
    struct Answer {
        Done done;
        std::atomic<bool> given{false};
        void operator()(bool stored)
        {
            if (given.exchange(true))
                return;
            // What the callback holds (the client's connection) goes with the answer, not
            // when the writer is done with the submission.
            Done d = std::move(done);
            done = nullptr;
            d(stored);
        }
    };
    struct Pending {
        NewScore score;
        std::shared_ptr<Answer> answer;
        std::chrono::steady_clock::time_point deadline;
    };

    using Answers = std::vector<std::shared_ptr<Answer>>;
    void answer(Answers answers, bool stored) EXCLUDES(countersMutex_);
    void writerLoop() EXCLUDES(queueMutex_);
    void watchdogLoop() EXCLUDES(queueMutex_);
    void storeBatch(std::vector<Pending> &batch) EXCLUDES(countersMutex_, rankingMutex_);
    void merge(std::vector<StoredScore> scores) EXCLUDES(rankingMutex_, prepareMutex_);
    void refreshPrepared() EXCLUDES(rankingMutex_, prepareMutex_);
    void loadLoop() EXCLUDES(loadMutex_, rankingMutex_);
    void loadWatchLoop() EXCLUDES(loadMutex_);
    bool finishLoad(Ranking loaded) EXCLUDES(rankingMutex_, loadMutex_);
    void takeOver(Ranking &snapshot) REQUIRES(rankingMutex_);
    void answerWaiting(bool loaded) EXCLUDES(loadMutex_);
    void stored(std::vector<StoredScore> scores) override EXCLUDES(rankingMutex_);
    void reload(std::vector<StoredScore> all) override EXCLUDES(rankingMutex_, loadMutex_);
    void removed(std::vector<StoredScore> scores) override EXCLUDES(rankingMutex_);

    std::unique_ptr<ScoreDatabase> db_;
    const BoardSettings settings_;

    // Lock order: prepareMutex_, rankingMutex_; queueMutex_, countersMutex_. The load's and the
    // ranking's are never held together.
    mutable SharedMutex rankingMutex_;
    Ranking ranking_ GUARDED_BY(rankingMutex_);
    // While the ranking loads it holds the first page and what was stored since, and only
    // ranks up to known_ are sure. loading_ is read without the lock but set under it.
    std::atomic<bool> loading_{false};
    std::int64_t known_ GUARDED_BY(rankingMutex_) = 0;
    // Scores taken down while the ranking loads: the loaded snapshot may still hold them.
    std::vector<StoredScore> removedWhileLoading_ GUARDED_BY(rankingMutex_);
    struct Waiting {
        std::function<void(bool)> work;
        std::chrono::steady_clock::time_point deadline;
    };
    Mutex loadMutex_;
    CondVar loadWake_;
    bool loadDone_ GUARDED_BY(loadMutex_) = true; // waiting reads have been answered
    std::atomic<bool> loadStop_{false}; // set under loadMutex_
    std::vector<Waiting> waiting_ GUARDED_BY(loadMutex_);
    std::thread loader_;
    std::thread loadWatch_;
    // The writer and the watch thread refresh one after the other.
    Mutex prepareMutex_ ACQUIRED_BEFORE(rankingMutex_);
    std::atomic<std::shared_ptr<const std::string>> top10_;
    std::atomic<std::shared_ptr<const std::string>> topPage_;

    Mutex queueMutex_;
    CondVar queueWake_;
    CondVar watchdogWake_;
    std::vector<Pending> queue_ GUARDED_BY(queueMutex_);
    // The batch the writer is storing (without the scores).
    std::vector<Pending> inFlight_ GUARDED_BY(queueMutex_);
    bool stopping_ GUARDED_BY(queueMutex_) = false;
    std::atomic<bool> running_{false};
    // When the transaction under way began (steady clock), 0 between transactions.
    std::atomic<std::int64_t> batchBegan_{0};
    // While the writer gathers: the queue length it waits for.
    std::size_t gatherTarget_ GUARDED_BY(queueMutex_) = 0;
    // Waits for a submission, with no deadline in view.
    bool watchdogIdle_ GUARDED_BY(queueMutex_) = false;
    Runner runner_; // set before the first submission, read only after
    mutable Mutex countersMutex_ ACQUIRED_AFTER(queueMutex_);
    Counters counters_ GUARDED_BY(countersMutex_);
    // The writer thread's alone once start() has started it.
    std::unique_ptr<ScoreConnection> writerConn_;
    std::thread writer_;
    std::thread watchdog_;
};

} // namespace talo::server
