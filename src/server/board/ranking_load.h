#pragma once
// The load of the whole ranking behind the first page: a thread reads every score into a
// ranking of its own and hands it to the board; reads deeper than the first page wait for it
// in a list that a second thread answers at their deadline.

#include "server/board/ranking.h"
#include "server/db/database.h"
#include "server/thread_safety.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace talo::server
{

// What the load hands its result to.
class LoadTarget
{
public:
    virtual ~LoadTarget() = default;
    // False once the ranking no longer needs the load (a reload of everything came first).
    virtual bool stillLoading() const = 0;
    // Takes the ranking read; false when it is not needed any more.
    virtual bool takeLoaded(Ranking loaded) = 0;
    // Before the first read of every score: the ranking from a snapshot that the database
    // confirms, with what was stored since. False to read every score.
    virtual bool readSnapshot(ScoreConnection &conn, Ranking &loaded)
    {
        (void)conn, (void)loaded;
        return false;
    }
};

class RankingLoad
{
public:
    RankingLoad(ScoreDatabase &db, std::chrono::milliseconds wait, LoadTarget &target);
    ~RankingLoad();
    RankingLoad(const RankingLoad &) = delete;
    RankingLoad &operator=(const RankingLoad &) = delete;

    // Starts reading; reads may wait from now on.
    void start() EXCLUDES(mutex_);
    // Ends the load by `deadline` and answers every waiting read "not loaded". False when the
    // loader is still inside a read of the database: the caller then ends the process without
    // destroying the load.
    bool stop(std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_);

    // Queues `work` until the load ends or its wait is over and returns true; false, leaving
    // `work` as it is, when no load is under way.
    bool wait(std::function<void(bool loaded)> &work) EXCLUDES(mutex_);
    // Answers every waiting read; none waits from then on.
    void answerWaiting(bool loaded) EXCLUDES(mutex_);
    // Rows the load has read so far, all its attempts together.
    std::uint64_t rowsRead() const { return rowsRead_.load(std::memory_order_relaxed); }

private:
    struct Waiting {
        std::function<void(bool)> work;
        std::chrono::steady_clock::time_point deadline;
    };

    void loadLoop() EXCLUDES(mutex_);
    void watchLoop() EXCLUDES(mutex_);

    ScoreDatabase &db_;
    const std::chrono::milliseconds wait_;
    LoadTarget &target_;

    Mutex mutex_;
    CondVar wake_;
    bool done_ GUARDED_BY(mutex_) = true; // waiting reads have been answered
    bool loaderEnded_ GUARDED_BY(mutex_) = true;
    std::atomic<bool> stop_{false}; // set under mutex_
    std::atomic<std::uint64_t> rowsRead_{0};
    std::vector<Waiting> waiting_ GUARDED_BY(mutex_);
    std::thread loader_;
    std::thread watch_;
};

} // namespace talo::server
