#include "server/board/scoreboard.h"

#include "protocol/protocol.h"

#include <malloc.h>

#include <algorithm>
#include <bit>
#include <limits>

namespace talo::server
{

namespace
{

constexpr std::int64_t kTop = 10;

void appendEntry(std::string &body, const StoredScore &s)
{
    protocol::appendListLine(body, s.points, s.name);
}

} // namespace

Scoreboard::Scoreboard(std::unique_ptr<ScoreDatabase> db, BoardSettings settings)
    : db_(std::move(db))
    , settings_(settings)
{
    refreshPrepared();
}

Scoreboard::~Scoreboard()
{
    stop();
}

bool Scoreboard::start(std::string &error)
{
    writerConn_ = db_->connect(error);
    if (!writerConn_)
        return false;
    // From here on the scores of other instances arrive through the watch; what is read below
    // covers everything stored before.
    db_->watch(this);
    // The first page comes from the database's index at once, whatever the size: the server
    // answers the lists the game asks for and takes submissions while the rest loads behind.
    const std::int64_t firstPage = std::max(settings_.listMax, kTop);
    auto top = writerConn_->loadTop(firstPage);
    if (!top) {
        db_->unwatch();
        error = "cannot read the stored scores";
        return false;
    }
    const bool complete = static_cast<std::int64_t>(top->size()) < firstPage;
    {
        WriterLock lock(rankingMutex_);
        ranking_.absorb(std::move(*top));
        loading_ = !complete;
        known_ = complete ? std::numeric_limits<std::int64_t>::max() : firstPage;
    }
    refreshPrepared();
    if (!complete) {
        {
            MutexLock lock(loadMutex_);
            loadDone_ = false;
        }
        loader_ = std::thread([this] {
            loadLoop();
        });
        loadWatch_ = std::thread([this] {
            loadWatchLoop();
        });
    }
    writer_ = std::thread([this] {
        writerLoop();
    });
    watchdog_ = std::thread([this] {
        watchdogLoop();
    });
    running_ = true;
    return true;
}

void Scoreboard::stop()
{
    {
        MutexLock lock(loadMutex_);
        loadStop_ = true;
    }
    loadWake_.notifyAll();
    if (loader_.joinable())
        loader_.join();
    if (loadWatch_.joinable())
        loadWatch_.join();
    answerWaiting(false);
    {
        MutexLock lock(queueMutex_);
        stopping_ = true;
    }
    running_ = false;
    queueWake_.notifyAll();
    watchdogWake_.notifyAll();
    if (writer_.joinable())
        writer_.join();
    if (watchdog_.joinable())
        watchdog_.join();
    db_->unwatch();
    std::vector<Pending> left;
    {
        MutexLock lock(queueMutex_);
        left.swap(queue_);
    }
    for (auto &p : left)
        (*p.answer)(false);
}

// Reads every score into a ranking of its own, in pieces merged as they come, then puts the
// scores listed meanwhile into it and swaps it in. A failed read starts over after a pause.
void Scoreboard::loadLoop()
{
    constexpr std::size_t kFirstPiece = std::size_t{1} << 16;
    while (!loadStop_ && loading_) {
        std::string error;
        auto conn = db_->connect(error);
        Ranking loaded;
        // Pieces of a quarter of what is loaded: a few passes over the list in all, and never
        // more than about 1.5 times the list in memory.
        const bool read = conn
            && conn->loadPieces(kFirstPiece, [&](std::vector<StoredScore> &piece) -> std::size_t {
                   loaded.absorb(std::move(piece));
                   if (loadStop_ || !loading_)
                       return 0;
                   return std::max(kFirstPiece, static_cast<std::size_t>(loaded.size() / 4));
               });
        conn.reset();
        if (read && finishLoad(std::move(loaded)))
            return;
        MutexLock lock(loadMutex_);
        const auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!loadStop_ && loadWake_.waitUntil(loadMutex_, retry))
            continue;
    }
}

// A snapshot read from the database becomes the ranking. It may predate what was merged or
// taken down since it was read: what was taken down during a load leaves it, and everything
// listed now joins it (a score in both is kept once, by its id). Under rankingMutex_.
void Scoreboard::takeOver(Ranking &snapshot)
{
    for (const auto &s : removedWhileLoading_)
        snapshot.erase(s.id, s.points);
    removedWhileLoading_.clear();
    ranking_.forRange(1, ranking_.size(), [&](const StoredScore &s) {
        snapshot.insert(s);
    });
    std::swap(ranking_, snapshot);
    known_ = std::numeric_limits<std::int64_t>::max();
    loading_ = false;
}

bool Scoreboard::finishLoad(Ranking loaded)
{
    {
        WriterLock lock(rankingMutex_);
        if (!loading_)
            return false; // a reload of everything came first
        takeOver(loaded);
    }
    loaded = Ranking(); // the first page, before the memory goes back
    // The pieces and the passes over them leave freed memory behind: give it back.
    malloc_trim(0);
    refreshPrepared();
    answerWaiting(true);
    return true;
}

// Reads that wait for the load get "not loaded" at their deadline, so none waits unbounded.
void Scoreboard::loadWatchLoop()
{
    MutexLock lock(loadMutex_);
    while (!loadDone_ && !loadStop_) {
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
            lock.unlock();
            for (auto &w : expired)
                w.work(false);
            lock.lock();
            continue;
        }
        if (next == std::chrono::steady_clock::time_point::max())
            loadWake_.wait(loadMutex_);
        else
            loadWake_.waitUntil(loadMutex_, next);
    }
}

void Scoreboard::answerWaiting(bool loaded)
{
    std::vector<Waiting> ready;
    {
        MutexLock lock(loadMutex_);
        loadDone_ = true;
        ready.swap(waiting_);
    }
    loadWake_.notifyAll();
    for (auto &w : ready)
        w.work(loaded);
}

void Scoreboard::whenLoaded(std::function<void(bool loaded)> work)
{
    {
        MutexLock lock(loadMutex_);
        if (!loadDone_ && !loadStop_) {
            waiting_.push_back(
                {std::move(work), std::chrono::steady_clock::now() + settings_.loadWait});
            loadWake_.notifyAll();
            return;
        }
    }
    work(!loading_);
}

bool Scoreboard::canAnswer(std::int64_t first, std::int64_t count) const
{
    if (!loading_)
        return true;
    ReaderLock lock(rankingMutex_);
    return !loading_ || first < 1 || count <= 0 || (first <= known_ && count <= known_ - first + 1);
}

bool Scoreboard::loaded() const
{
    return !loading_;
}

void Scoreboard::add(std::int32_t points, std::string name, Done done)
{
    {
        MutexLock lock(queueMutex_);
        if (!stopping_ && queue_.size() >= std::max<std::size_t>(settings_.maxQueue, 1)) {
            MutexLock count(countersMutex_);
            ++counters_.queueFull;
        } else if (!stopping_) {
            auto answer = std::make_shared<Answer>();
            answer->done = std::move(done);
            const bool wasEmpty = queue_.empty();
            queue_.push_back({{points, std::move(name)},
                std::move(answer),
                std::chrono::steady_clock::now() + settings_.writeTimeout});
            // A writer at work and a watchdog with a deadline in view find it without a wake-up.
            if (wasEmpty || queue_.size() == gatherTarget_) {
                queueWake_.notifyOne();
                MutexLock count(countersMutex_);
                ++counters_.writerWakes;
            }
            if (watchdogIdle_)
                watchdogWake_.notifyOne();
            return;
        }
    }
    done(false);
}

void Scoreboard::writerLoop()
{
    using Clock = std::chrono::steady_clock;
    const std::size_t maxBatch = std::max<std::size_t>(settings_.maxBatch, 1);
    std::vector<Pending> batch;
    std::size_t lastSize = 0;
    Clock::duration lastCommit{};
    for (;;) {
        {
            MutexLock lock(queueMutex_);
            while (!stopping_ && queue_.empty())
                queueWake_.wait(queueMutex_);
            // Clients answered together come back together. Taken at once, the first of them
            // would get a flush of their own and the others the next one, every other flush
            // serving a few: a batch smaller than the last waits a little for the rest.
            const std::size_t want = std::min(lastSize, maxBatch);
            if (!stopping_ && queue_.size() < want) {
                {
                    MutexLock count(countersMutex_);
                    ++counters_.gathers;
                }
                gatherTarget_ = want;
                const auto wait = std::min<Clock::duration>(lastCommit / 2, settings_.gatherMax);
                const auto until = Clock::now() + wait;
                while (
                    !stopping_ && queue_.size() < want && queueWake_.waitUntil(queueMutex_, until))
                    continue;
                gatherTarget_ = 0;
            }
            if (stopping_)
                return;
            // Everything waiting now goes into one transaction.
            const std::size_t n = std::min(queue_.size(), maxBatch);
            batch.assign(std::make_move_iterator(queue_.begin()),
                std::make_move_iterator(queue_.begin() + static_cast<long>(n)));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
            inFlight_.clear();
            for (const auto &p : batch)
                inFlight_.push_back({{}, p.answer, p.deadline});
        }
        lastSize = batch.size();
        const auto began = Clock::now();
        batchBegan_ = began.time_since_epoch().count();
        storeBatch(batch);
        lastCommit = Clock::now() - began;
        batchBegan_ = 0;
        batch.clear();
        {
            MutexLock lock(queueMutex_);
            inFlight_.clear();
        }
        if (writerConn_)
            writerConn_->upkeep();
    }
}

// A database that hangs (unreachable, a connect without end) must not hold the answers: past
// its deadline, a submission is answered "not stored" whatever the writer is doing.
void Scoreboard::watchdogLoop()
{
    // The writer itself gives up at the deadline; the watchdog is for a writer that cannot.
    const auto grace = settings_.writeTimeout / 4;
    MutexLock lock(queueMutex_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now() - grace;
        auto next = std::chrono::steady_clock::time_point::max();
        std::vector<std::shared_ptr<Answer>> expired;
        for (const auto *list : {&queue_, &inFlight_}) {
            for (const Pending &p : *list) {
                if (p.answer->given)
                    continue;
                if (p.deadline <= now)
                    expired.push_back(p.answer);
                else
                    next = std::min(next, p.deadline);
            }
        }
        // An answered submission leaves the queue at once: a hung database must not fill it.
        std::erase_if(queue_, [&](const Pending &p) {
            return p.deadline <= now;
        });
        if (!expired.empty()) {
            {
                MutexLock count(countersMutex_);
                counters_.timedOut += expired.size();
            }
            lock.unlock();
            for (auto &a : expired)
                (*a)(false);
            lock.lock();
            continue;
        }
        if (next == std::chrono::steady_clock::time_point::max()) {
            watchdogIdle_ = true;
            watchdogWake_.wait(queueMutex_);
            watchdogIdle_ = false;
        } else
            watchdogWake_.waitUntil(queueMutex_, next + grace);
    }
}

void Scoreboard::answer(Answers answers, bool stored)
{
    if (answers.empty())
        return;
    if (!runner_) {
        for (auto &a : answers)
            (*a)(stored);
        return;
    }
    {
        MutexLock count(countersMutex_);
        ++counters_.handOvers;
    }
    runner_([answers = std::move(answers), stored] {
        for (const auto &a : answers)
            (*a)(stored);
    });
}

bool Scoreboard::writerAlive() const
{
    if (!running_)
        return false;
    const auto began = batchBegan_.load();
    if (began == 0)
        return true;
    const auto stuck = std::max<std::chrono::steady_clock::duration>(
        std::chrono::seconds(10), 3 * settings_.writeTimeout);
    return std::chrono::steady_clock::now().time_since_epoch().count() - began < stuck.count();
}

Scoreboard::Counters Scoreboard::counters() const
{
    MutexLock count(countersMutex_);
    return counters_;
}

void Scoreboard::storeBatch(std::vector<Pending> &batch)
{
    const auto now = std::chrono::steady_clock::now();
    // Submissions that waited past their time behind a stuck batch fail without a try.
    const auto late = std::stable_partition(batch.begin(), batch.end(), [&](const Pending &p) {
        return p.deadline > now;
    });
    Answers lateAnswers;
    for (auto p = late; p != batch.end(); ++p)
        lateAnswers.push_back(std::move(p->answer));
    answer(std::move(lateAnswers), false);
    batch.erase(late, batch.end());
    if (batch.empty())
        return;

    // A read-only database (a full disk) is tried for writing again with every batch.
    if (!writerConn_ || db_->readOnly()) {
        std::string error;
        writerConn_ = db_->connect(error);
    }
    std::optional<std::vector<std::int64_t>> ids;
    if (writerConn_) {
        std::vector<NewScore> scores;
        scores.reserve(batch.size());
        auto deadline = batch.front().deadline;
        for (const auto &p : batch) {
            scores.push_back(p.score);
            deadline = std::min(deadline, p.deadline);
        }
        ids = writerConn_->addBatch(scores, deadline);
        if (!ids)
            writerConn_.reset(); // a fresh connection for the next batch
    }
    {
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - now).count();
        MutexLock count(countersMutex_);
        ++counters_.batches;
        counters_.commitSeconds += took;
        ++counters_.commitTimes[static_cast<std::size_t>(
            std::lower_bound(kCommitBounds.begin(), kCommitBounds.end(), took)
            - kCommitBounds.begin())];
        if (ids) {
            counters_.stored += batch.size();
            const auto bucket = static_cast<std::size_t>(std::bit_width(batch.size())) - 1;
            ++counters_.sizes[std::min(bucket, counters_.sizes.size() - 1)];
        }
    }
    Answers answers;
    answers.reserve(batch.size());
    for (auto &p : batch)
        answers.push_back(std::move(p.answer));
    if (!ids) {
        answer(std::move(answers), false);
        return;
    }
    std::vector<StoredScore> stored;
    stored.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i)
        stored.push_back({(*ids)[i], batch[i].score.points, std::move(batch[i].score.name)});
    merge(std::move(stored));
    answer(std::move(answers), true);
}

void Scoreboard::merge(std::vector<StoredScore> scores)
{
    bool topChanged = false;
    {
        WriterLock lock(rankingMutex_);
        for (auto &s : scores) {
            const std::int64_t rank = ranking_.insert(std::move(s));
            if (rank > 0 && rank <= std::max(settings_.listMax, kTop))
                topChanged = true;
        }
    }
    if (topChanged)
        refreshPrepared();
}

void Scoreboard::stored(std::vector<StoredScore> scores)
{
    {
        MutexLock count(countersMutex_);
        counters_.fromElsewhere += scores.size();
    }
    merge(std::move(scores));
}

void Scoreboard::reload(std::vector<StoredScore> all)
{
    Ranking fresh;
    fresh.assign(std::move(all));
    bool wasLoading = false;
    {
        WriterLock lock(rankingMutex_);
        wasLoading = loading_;
        takeOver(fresh);
    }
    refreshPrepared();
    if (wasLoading)
        answerWaiting(true);
}

std::optional<std::vector<StoredScore>> Scoreboard::moderate(
    Moderation action, std::int64_t id, const std::string &name, std::string &error)
{
    // Not the writer's connection: a hung batch must not hold the operator.
    auto conn = db_->connect(error);
    if (!conn)
        return std::nullopt;
    auto changed = conn->moderate(action, id, name);
    if (!changed) {
        error = db_->readOnly() ? "the database is read-only" : "the database refused it";
        return std::nullopt;
    }
    if (action == Moderation::Unhide)
        merge(*changed);
    else
        removed(*changed);
    refreshPrepared();
    return changed;
}

void Scoreboard::removed(std::vector<StoredScore> scores)
{
    {
        WriterLock lock(rankingMutex_);
        for (const auto &s : scores) {
            const bool listed = ranking_.erase(s.id, s.points);
            if (!loading_)
                continue;
            removedWhileLoading_.push_back(s);
            // The first page is one short now: the score that moved up is not read yet.
            if (listed && known_ > 0)
                --known_;
        }
    }
    refreshPrepared();
}

void Scoreboard::refreshPrepared()
{
    // Built from one consistent view, swapped in as a whole.
    MutexLock order(prepareMutex_);
    auto top = std::make_shared<std::string>();
    auto page = std::make_shared<std::string>();
    {
        ReaderLock lock(rankingMutex_);
        ranking_.forRange(1, kTop, [&](const StoredScore &s) {
            appendEntry(*top, s);
        });
        ranking_.forRange(1, settings_.listMax, [&](const StoredScore &s) {
            appendEntry(*page, s);
        });
    }
    top10_.store(std::move(top));
    topPage_.store(std::move(page));
}

std::shared_ptr<const std::string> Scoreboard::preparedList(std::int64_t count) const
{
    if (count == kTop)
        return top10_.load();
    if (count == settings_.listMax)
        return topPage_.load();
    return nullptr;
}

std::int64_t Scoreboard::count() const
{
    ReaderLock lock(rankingMutex_);
    return ranking_.size();
}

std::vector<ScoreEntry> Scoreboard::range(std::int64_t first, std::int64_t count) const
{
    std::vector<ScoreEntry> out;
    ReaderLock lock(rankingMutex_);
    ranking_.forRange(first, count, [&](const StoredScore &s) {
        out.push_back({s.points, s.name});
    });
    return out;
}

std::vector<StoredScore> Scoreboard::rows(std::int64_t first, std::int64_t count) const
{
    std::vector<StoredScore> out;
    ReaderLock lock(rankingMutex_);
    ranking_.forRange(first, count, [&](const StoredScore &s) {
        out.push_back(s);
    });
    return out;
}

std::string Scoreboard::listBody(std::int64_t first, std::int64_t count) const
{
    std::string body;
    ReaderLock lock(rankingMutex_);
    ranking_.forRange(first, count, [&](const StoredScore &s) {
        appendEntry(body, s);
    });
    return body;
}

} // namespace talo::server
