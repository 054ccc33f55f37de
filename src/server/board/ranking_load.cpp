/*
 * Two threads share one mutex, one condition variable and the list of waiting reads. The loader
 * fills a ranking, hands it to the target and then has the queued reads answered, while the
 * watcher takes out those whose deadline passes first. Setting `done_` or `stop_` closes the list
 * and ends the watcher. Queued work is called with the mutex released.
 */
#include "server/board/ranking_load.h"

#include <algorithm>
#include <utility>

namespace talo::server
{

RankingLoad::RankingLoad(ScoreDatabase &db, std::chrono::milliseconds wait, LoadTarget &target)
    : db_(db)
    , wait_(wait)
    , target_(target)
{
}

RankingLoad::~RankingLoad()
{
    stop(std::chrono::steady_clock::time_point::max());
}

void RankingLoad::start()
{
    {
        // Reset before the threads exist: the watcher would leave at once on a stale `done_`, and
        // `stop` would not wait for the loader.
        MutexLock lock(mutex_);
        done_ = false;
        loaderEnded_ = false;
    }
    loader_ = std::thread([this] {
        loadLoop();
    });
    watch_ = std::thread([this] {
        watchLoop();
    });
}

bool RankingLoad::stop(std::chrono::steady_clock::time_point deadline)
{
    bool ended = true;
    {
        MutexLock lock(mutex_);
        stop_ = true;
        wake_.notifyAll();
        // The maximum time point means no deadline. Otherwise a timeout leaves `loaderEnded_`
        // false, and the loader is not joined.
        while (!loaderEnded_) {
            if (deadline == std::chrono::steady_clock::time_point::max())
                wake_.wait(mutex_);
            else if (!wake_.waitUntil(mutex_, deadline))
                break;
        }
        ended = loaderEnded_;
    }
    wake_.notifyAll();
    if (watch_.joinable())
        watch_.join();
    answerWaiting(false);
    if (!ended)
        return false;
    if (loader_.joinable())
        loader_.join();
    return true;
}

// Reads every score into a ranking of its own, in pieces merged as they come, and hands it
// over. A failed read starts over after a pause.
void RankingLoad::loadLoop()
{
    constexpr std::size_t kFirstPiece = std::size_t{1} << 16;
    bool first = true;
    while (!stop_ && target_.stillLoading()) {
        std::string error;
        auto conn = db_.connect(error);
        Ranking loaded;
        // `first` is cleared only once a connection exists, so a failed connect does not use up
        // the one snapshot attempt.
        if (conn && std::exchange(first, false) && target_.readSnapshot(*conn, loaded)) {
            conn.reset();
            if (target_.takeLoaded(std::move(loaded)))
                answerWaiting(true);
            break;
        }
        // Pieces of a quarter of what is loaded: a few passes over the list in all, and never
        // more than about 1.5 times the list in memory.
        const bool read = conn
            && conn->loadPieces(kFirstPiece, [&](std::vector<StoredScore> &piece) -> std::size_t {
                   rowsRead_.fetch_add(piece.size(), std::memory_order_relaxed);
                   loaded.absorb(std::move(piece));
                   if (stop_ || !target_.stillLoading())
                       return 0;
                   // With 1,000,000 scores loaded the next piece is 250,000; below 262,144 loaded,
                   // the floor of 65,536 applies.
                   return std::max(kFirstPiece, static_cast<std::size_t>(loaded.size() / 4));
               });
        conn.reset();
        if (read && target_.takeLoaded(std::move(loaded))) {
            answerWaiting(true);
            break;
        }
        MutexLock lock(mutex_);
        const auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // New waits also notify `wake_`, so the pause goes on until the fixed retry time; only a
        // stop cuts it short.
        while (!stop_ && wake_.waitUntil(mutex_, retry))
            continue;
    }
    MutexLock lock(mutex_);
    loaderEnded_ = true;
    wake_.notifyAll();
}

// Reads that wait for the load get "not loaded" at their deadline, so none waits unbounded.
void RankingLoad::watchLoop()
{
    MutexLock lock(mutex_);
    while (!done_ && !stop_) {
        const auto now = std::chrono::steady_clock::now();
        auto next = std::chrono::steady_clock::time_point::max();
        std::vector<Waiting> expired;
        for (auto w = waiting_.begin(); w != waiting_.end();) {
            if (w->deadline <= now) {
                expired.push_back(std::move(*w));
                w = waiting_.erase(w);
            } else {
                next = std::min(next, w->deadline);
                ++w;
            }
        }
        if (!expired.empty()) {
            // Unlocked, so the work may call `wait` itself. The list may have changed by then,
            // hence the fresh scan.
            lock.unlock();
            for (auto &w : expired)
                w.work(false);
            lock.lock();
            continue;
        }
        if (next == std::chrono::steady_clock::time_point::max())
            wake_.wait(mutex_);
        else
            wake_.waitUntil(mutex_, next);
    }
}

void RankingLoad::answerWaiting(bool loaded)
{
    std::vector<Waiting> ready;
    {
        MutexLock lock(mutex_);
        // Closing and emptying the list under one lock means a read is either in `ready` or
        // refused by `wait`, and a second call finds nothing to answer twice.
        done_ = true;
        ready.swap(waiting_);
    }
    wake_.notifyAll();
    for (auto &w : ready)
        w.work(loaded);
}

bool RankingLoad::wait(std::function<void(bool loaded)> &work)
{
    MutexLock lock(mutex_);
    if (done_ || stop_)
        return false;
    waiting_.push_back({std::move(work), std::chrono::steady_clock::now() + wait_});
    // With an empty list the watcher sleeps without a deadline, so it must wake to take this one
    // into account.
    wake_.notifyAll();
    return true;
}

} // namespace talo::server
