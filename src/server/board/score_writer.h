#pragma once
// The database writer. One thread owns the writer's connection: it takes every submission
// waiting at that moment, stores them in one transaction and, once that is durable, hands them
// to the board and only then answers them. A watchdog answers what a hung database holds:
// "not stored" for a submission still queued (it leaves the queue first), and nothing at all
// for one a transaction holds, whose outcome is not known in time.

#include "server/board/board_settings.h"
#include "server/db/database.h"
#include "server/thread_safety.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace talo::server
{

// Where the writer puts what it stored, once it is durable and before it answers.
class StoredSink
{
public:
    virtual ~StoredSink() = default;
    virtual void listStored(std::vector<StoredScore> scores) = 0;
};

// What the writer did so far; each call takes the counters' own lock and nothing else.
class WriterCounters
{
public:
    struct Counts {
        std::uint64_t batches = 0; // transactions tried
        std::uint64_t stored = 0; // scores in the transactions that succeeded
        std::uint64_t writerWakes = 0; // wake-ups of the writer by a submission
        std::uint64_t handOvers = 0; // calls of the runner
        std::uint64_t gathers = 0; // batches that waited for more submissions
        std::uint64_t fromElsewhere = 0; // scores other instances stored, as they arrived
        std::uint64_t queueFull = 0; // submissions refused at once: the queue was full
        std::uint64_t timedOut = 0; // submissions answered "not stored" at their deadline
        // Submissions left without an answer: a transaction held them and its outcome was not
        // known in time.
        std::uint64_t unanswered = 0;
        std::uint64_t reconnects = 0; // writer connections made again after a failure
        // Batches by size: 1, 2-3, 4-7, ... 128-255, 256 and more.
        std::array<std::uint64_t, 9> sizes{};
        // Transactions by the time they took, per upper bound of kCommitBounds and above.
        std::array<std::uint64_t, 13> commitTimes{};
        double commitSeconds = 0;
    };
    static constexpr std::array<double, 12> kCommitBounds{
        0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};

    Counts get() const EXCLUDES(mutex_);
    void writerWake() EXCLUDES(mutex_);
    void queueFull() EXCLUDES(mutex_);
    void gather() EXCLUDES(mutex_);
    void handOver() EXCLUDES(mutex_);
    void timedOut(std::size_t n) EXCLUDES(mutex_);
    void unanswered(std::size_t n) EXCLUDES(mutex_);
    void reconnect() EXCLUDES(mutex_);
    void fromElsewhere(std::size_t n) EXCLUDES(mutex_);
    // A transaction of `size` scores that took `seconds`; `stored` when it succeeded.
    void batch(std::size_t size, double seconds, bool stored) EXCLUDES(mutex_);

private:
    mutable Mutex mutex_;
    Counts counts_ GUARDED_BY(mutex_);
};

class ScoreWriter
{
public:
    // `done(true)` once the score is durable and listed, `done(false)` once it can no longer be
    // stored; dropped without a call when its transaction's outcome is not known in time.
    using Done = std::function<void(bool stored)>;
    using Runner = std::function<void(std::function<void()>)>;

    ScoreWriter(ScoreDatabase &db, const BoardSettings &settings, StoredSink &sink);
    ~ScoreWriter();
    ScoreWriter(const ScoreWriter &) = delete;
    ScoreWriter &operator=(const ScoreWriter &) = delete;

    // Starts the writer on `conn` and its watchdog.
    void start(std::unique_ptr<ScoreConnection> conn) EXCLUDES(mutex_);
    // Takes no more submissions, stores those queued and ends the threads, by `deadline`.
    // What is still queued then is answered "not stored"; what a transaction holds gets no
    // answer. False when the writer is still inside a transaction: the caller then ends the
    // process without destroying the writer.
    bool stop(std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_);

    void add(std::int32_t points, std::string name, Done done) EXCLUDES(mutex_);
    // Runs the answers of a batch, all of them in one call. Set before the first submission.
    void answerOn(Runner runner) { runner_ = std::move(runner); }

    WriterCounters &counters() { return counters_; }
    const WriterCounters &counters() const { return counters_; }

    // Submissions waiting for the writer, and those in the transaction it runs now.
    struct Backlog {
        std::size_t queued = 0;
        std::size_t inFlight = 0;
    };
    Backlog backlog() const EXCLUDES(mutex_);
    // The writer runs and is not stuck in one call far past the submissions' deadline.
    bool alive() const;
    // The last write or probe succeeded and none has been under way past the write deadline.
    bool writable() const;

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
        // No answer: the callback goes uncalled, and with it what it holds.
        void drop()
        {
            if (given.exchange(true))
                return;
            Done d = std::move(done);
            done = nullptr;
        }
    };
    struct Pending {
        NewScore score;
        std::shared_ptr<Answer> answer;
        std::chrono::steady_clock::time_point deadline;
    };
    using Answers = std::vector<std::shared_ptr<Answer>>;

    void answer(Answers answers, bool stored);
    void writerLoop() EXCLUDES(mutex_);
    void watchdogLoop() EXCLUDES(mutex_);
    void storeBatch(std::vector<Pending> &batch);
    // Tries the database for a write when nothing was written for a while.
    void probe();
    // Records the outcome of a write or probe; logs when the database stops or starts again
    // taking writes.
    void noteWrite(bool ok, const std::string &error);
    bool reconnect();
    // Marks the start of a call into the database, 0 at its end.
    void began(std::int64_t when) EXCLUDES(mutex_);

    ScoreDatabase &db_;
    const BoardSettings &settings_;
    StoredSink &sink_;
    WriterCounters counters_;
    Runner runner_; // set before the first submission, read only after

    mutable Mutex mutex_;
    CondVar queueWake_;
    CondVar watchdogWake_;
    CondVar ended_;
    std::vector<Pending> queue_ GUARDED_BY(mutex_);
    // The batch the writer is storing (without the scores).
    std::vector<Pending> inFlight_ GUARDED_BY(mutex_);
    bool draining_ GUARDED_BY(mutex_) = false; // no more submissions; the queue is stored
    bool stopping_ GUARDED_BY(mutex_) = false; // the threads end now
    bool writerEnded_ GUARDED_BY(mutex_) = false;
    // While the writer gathers: the queue length it waits for.
    std::size_t gatherTarget_ GUARDED_BY(mutex_) = 0;
    // Waits for a submission, with no deadline in view.
    bool watchdogIdle_ GUARDED_BY(mutex_) = false;
    std::atomic<bool> running_{false};
    // When the call into the database under way began (steady clock), 0 between calls.
    std::atomic<std::int64_t> began_{0};
    std::atomic<bool> writable_{true};
    std::atomic<bool> saidDown_{false}; // the log says the database takes no writes
    // The writer thread's alone once start() has started it.
    std::unique_ptr<ScoreConnection> conn_;
    std::thread writer_;
    std::thread watchdog_;
};

} // namespace talo::server
