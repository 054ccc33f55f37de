/*
 * Collects submitted scores in a queue and stores them in batches, one batch per database call.
 * add() queues a submission with its deadline; the writer thread takes what waits, stores it,
 * hands the rows to the sink and then answers. A watchdog thread deals with submissions whose
 * deadline passes while the writer hangs in a call. Both threads share the queue, the in-flight
 * list and the stop flags under mutex_, and began_ holds the start of the running database call, 0
 * for none. After start(), conn_ is used by the writer thread alone. stop() lets the queue drain
 * within its deadline before ending the threads.
 */
#include "server/board/score_writer.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace talo::server
{

WriterCounters::Counts WriterCounters::get() const
{
    MutexLock lock(mutex_);
    return counts_;
}

void WriterCounters::writerWake()
{
    MutexLock lock(mutex_);
    ++counts_.writerWakes;
}

void WriterCounters::queueFull()
{
    MutexLock lock(mutex_);
    ++counts_.queueFull;
}

void WriterCounters::gather()
{
    MutexLock lock(mutex_);
    ++counts_.gathers;
}

void WriterCounters::handOver()
{
    MutexLock lock(mutex_);
    ++counts_.handOvers;
}

void WriterCounters::timedOut(std::size_t n)
{
    MutexLock lock(mutex_);
    counts_.timedOut += n;
}

void WriterCounters::unanswered(std::size_t n)
{
    MutexLock lock(mutex_);
    counts_.unanswered += n;
}

void WriterCounters::reconnect()
{
    MutexLock lock(mutex_);
    ++counts_.reconnects;
}

void WriterCounters::fromElsewhere(std::size_t n)
{
    MutexLock lock(mutex_);
    counts_.fromElsewhere += n;
}

void WriterCounters::batch(std::size_t size, double seconds, bool stored)
{
    MutexLock lock(mutex_);
    // Batches and their times are counted for failures too; stored and sizes only for batches that
    // were stored.
    ++counts_.batches;
    counts_.commitSeconds += seconds;
    // The slot is that of the first bound not below the time. A time above the last bound gives
    // the index kCommitBounds.size(), so commitTimes needs one slot more than there are bounds.
    ++counts_.commitTimes[static_cast<std::size_t>(
        std::lower_bound(kCommitBounds.begin(), kCommitBounds.end(), seconds)
        - kCommitBounds.begin())];
    if (stored) {
        counts_.stored += size;
        // Buckets are powers of two: size 1 goes to 0, 2 and 3 to 1, 4 to 7 to 2, and the last
        // bucket takes all larger ones. The size must not be 0, which storeBatch() ensures by
        // returning early on an empty batch.
        const auto bucket = static_cast<std::size_t>(std::bit_width(size)) - 1;
        ++counts_.sizes[std::min(bucket, counts_.sizes.size() - 1)];
    }
}

ScoreWriter::ScoreWriter(ScoreDatabase &db, const BoardSettings &settings, StoredSink &sink)
    : db_(db)
    , settings_(settings)
    , sink_(sink)
{
}

ScoreWriter::~ScoreWriter()
{
    // Waits without limit, since a std::thread still joinable when destroyed ends the process. It
    // also joins a writer that an earlier stop() left running at its deadline.
    stop(std::chrono::steady_clock::time_point::max());
}

void ScoreWriter::start(std::unique_ptr<ScoreConnection> conn)
{
    // Set before the writer thread exists, so it needs no lock. It may be null: the first batch or
    // probe then connects.
    conn_ = std::move(conn);
    writer_ = std::thread([this] {
        writerLoop();
    });
    watchdog_ = std::thread([this] {
        watchdogLoop();
    });
    running_ = true;
}

bool ScoreWriter::stop(std::chrono::steady_clock::time_point deadline)
{
    bool ended = true;
    std::vector<Pending> left;
    Answers held;
    {
        MutexLock lock(mutex_);
        // From here add() refuses, and the writer skips its gathering wait and ends once the queue
        // is empty.
        draining_ = true;
        queueWake_.notifyAll();
        if (writer_.joinable()) {
            while (!writerEnded_) {
                if (deadline == std::chrono::steady_clock::time_point::max())
                    ended_.wait(mutex_);
                else if (!ended_.waitUntil(mutex_, deadline))
                    break;
            }
            ended = writerEnded_;
        }
        // Set under the same lock that empties the queue, so the writer cannot take a submission
        // that is about to be refused below.
        stopping_ = true;
        left.swap(queue_);
        // The writer is still inside a call that may yet store these, so neither "stored" nor "not
        // stored" would be true; they are dropped without an answer.
        if (!ended)
            for (const Pending &p : inFlight_)
                held.push_back(p.answer);
    }
    queueWake_.notifyAll();
    watchdogWake_.notifyAll();
    if (watchdog_.joinable())
        watchdog_.join();
    for (auto &p : left)
        (*p.answer)(false);
    for (auto &a : held)
        a->drop();
    // The writer thread stays joinable and running_ stays set, so a later call can wait for it
    // again.
    if (!ended)
        return false;
    running_ = false;
    if (writer_.joinable())
        writer_.join();
    return true;
}

void ScoreWriter::add(std::int32_t points, std::string name, Done done)
{
    {
        MutexLock lock(mutex_);
        // A limit of 0 counts as 1, or nothing could ever be queued. `done` is moved from only
        // when the submission is accepted, so the refusal at the end can still call it, and does
        // so after the lock is released.
        if (!draining_ && queue_.size() >= std::max<std::size_t>(settings_.maxQueue, 1)) {
            counters_.queueFull();
        } else if (!draining_) {
            auto answer = std::make_shared<Answer>();
            answer->done = std::move(done);
            const bool wasEmpty = queue_.empty();
            // Every submission gets the same timeout, so deadlines rise along the queue and a new
            // one never falls before those the watchdog already waits for.
            queue_.push_back({{points, std::move(name)},
                std::move(answer),
                std::chrono::steady_clock::now() + settings_.writeTimeout});
            // A writer at work and a watchdog with a deadline in view find it without a wake-up.
            if (wasEmpty || queue_.size() == gatherTarget_) {
                queueWake_.notifyOne();
                counters_.writerWake();
            }
            if (watchdogIdle_)
                watchdogWake_.notifyOne();
            return;
        }
    }
    done(false);
}

void ScoreWriter::began(std::int64_t when)
{
    // Stored before the lock is taken: a watchdog that read the old value has either set
    // watchdogIdle_ by the time the lock is free, and is woken here, or wakes by itself at a
    // deadline and reads the new one.
    began_ = when;
    if (when == 0)
        return;
    // A call that hangs is seen by the watchdog even when no submission waits.
    MutexLock lock(mutex_);
    if (watchdogIdle_)
        watchdogWake_.notifyOne();
}

void ScoreWriter::writerLoop()
{
    using Clock = std::chrono::steady_clock;
    const std::size_t maxBatch = std::max<std::size_t>(settings_.maxBatch, 1);
    std::vector<Pending> batch;
    std::size_t lastSize = 0;
    Clock::duration lastCommit{};
    auto lastWrite = Clock::now();
    for (;;) {
        bool probeNow = false;
        {
            MutexLock lock(mutex_);
            while (!stopping_ && !draining_ && queue_.empty()) {
                const auto probeAt = lastWrite + settings_.probeInterval;
                if (settings_.probeInterval.count() > 0 && !queueWake_.waitUntil(mutex_, probeAt)) {
                    // A submission may have arrived just as the wait ran out; it then goes ahead
                    // as a batch, which tests the database as well as a probe would.
                    probeNow = queue_.empty();
                    break;
                }
                if (settings_.probeInterval.count() <= 0)
                    queueWake_.wait(mutex_);
            }
            // When draining, the queue is emptied first; when stopping, what is left belongs to
            // stop().
            if (stopping_ || (draining_ && queue_.empty())) {
                writerEnded_ = true;
                ended_.notifyAll();
                return;
            }
            if (!probeNow) {
                // Clients answered together come back together. Taken at once, the first of
                // them would get a flush of their own and the others the next one, every other
                // flush serving a few: a batch smaller than the last waits a little for the rest.
                const std::size_t want = std::min(lastSize, maxBatch);
                if (!draining_ && queue_.size() < want) {
                    counters_.gather();
                    gatherTarget_ = want;
                    // At most half the last commit's time is spent waiting. After a batch of 40
                    // that took 10 ms, a queue of 3 waits up to 5 ms, or gatherMax if shorter, and
                    // add() wakes the writer when the 40th arrives. In the first round lastSize is
                    // 0, so there is no wait.
                    const auto wait =
                        std::min<Clock::duration>(lastCommit / 2, settings_.gatherMax);
                    const auto until = Clock::now() + wait;
                    while (!stopping_ && !draining_ && queue_.size() < want
                        && queueWake_.waitUntil(mutex_, until))
                        continue;
                    gatherTarget_ = 0;
                }
                if (stopping_)
                    continue;
                // Everything waiting now goes into one transaction.
                const std::size_t n = std::min(queue_.size(), maxBatch);
                batch.assign(std::make_move_iterator(queue_.begin()),
                    std::make_move_iterator(queue_.begin() + static_cast<long>(n)));
                queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
                // Filled under the lock that took the batch from the queue, so the watchdog and
                // stop() find each submission in one list or the other. Only the answer and
                // deadline are copied; the scores stay with the writer, which uses them unlocked.
                inFlight_.clear();
                for (const auto &p : batch)
                    inFlight_.push_back({{}, p.answer, p.deadline});
            }
        }
        if (probeNow) {
            probe();
            lastWrite = Clock::now();
            continue;
        }
        // Taken before storeBatch(), which removes late submissions from the batch.
        lastSize = batch.size();
        const auto start = Clock::now();
        began(start.time_since_epoch().count());
        storeBatch(batch);
        lastCommit = Clock::now() - start;
        began(0);
        lastWrite = Clock::now();
        batch.clear();
        {
            MutexLock lock(mutex_);
            inFlight_.clear();
        }
        if (conn_)
            conn_->upkeep();
    }
}

// A database that hangs (unreachable, a connect without end) must not hold the answers: past
// its deadline, a queued submission leaves the queue and is answered "not stored"; one that a
// transaction holds may still be stored, so it gets no answer at all.
void ScoreWriter::watchdogLoop()
{
    // The writer itself gives up at the deadline; the watchdog is for a writer that cannot.
    const auto grace = settings_.writeTimeout / 4;
    MutexLock lock(mutex_);
    while (!stopping_) {
        // Shifted back by the grace, so that a deadline counts as passed only a grace later. With
        // a timeout of 2000 ms the grace is 500 ms, and a submission queued at 0 expires here at
        // 2500.
        const auto now = std::chrono::steady_clock::now() - grace;
        auto next = std::chrono::steady_clock::time_point::max();
        Answers expired;
        Answers held;
        for (const Pending &p : queue_) {
            if (p.deadline <= now)
                expired.push_back(p.answer);
            else
                next = std::min(next, p.deadline);
        }
        for (const Pending &p : inFlight_) {
            // An entry stays in flight until its batch ends; without this check each pass would
            // find it overdue again and the loop would not rest.
            if (p.answer->given)
                continue;
            if (p.deadline <= now)
                held.push_back(p.answer);
            else
                next = std::min(next, p.deadline);
        }
        // An answered submission leaves the queue at once: a hung database must not fill it.
        std::erase_if(queue_, [&](const Pending &p) {
            return p.deadline <= now;
        });
        const auto began = began_.load();
        bool stuck = false;
        if (began != 0) {
            const auto since =
                std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(began));
            // A stuck call is noted at the full timeout, without the grace: adding it to `now`
            // gives the real time, and taking it from `next` cancels what the wait below adds.
            stuck = since + settings_.writeTimeout <= now + grace;
            if (!stuck)
                next = std::min(next, since + settings_.writeTimeout - grace);
        }
        // Checking writable_ lets a stuck call be noted once; noteWrite() clears it, and otherwise
        // the loop would spin until the call returned.
        if (!expired.empty() || !held.empty() || (stuck && writable_)) {
            counters_.timedOut(expired.size());
            counters_.unanswered(held.size());
            // Answers run foreign code that may call add(), which takes this mutex. The lists may
            // change meanwhile, so the loop starts over afterwards.
            lock.unlock();
            if (stuck)
                noteWrite(false,
                    "no answer within " + std::to_string(settings_.writeTimeout.count()) + " ms");
            for (auto &a : expired)
                (*a)(false);
            for (auto &a : held)
                a->drop();
            lock.lock();
            continue;
        }
        if (next == std::chrono::steady_clock::time_point::max()) {
            watchdogIdle_ = true;
            watchdogWake_.wait(mutex_);
            watchdogIdle_ = false;
        } else
            watchdogWake_.waitUntil(mutex_, next + grace);
    }
}

void ScoreWriter::answer(Answers answers, bool stored)
{
    if (answers.empty())
        return;
    if (!runner_) {
        for (auto &a : answers)
            (*a)(stored);
        return;
    }
    counters_.handOver();
    runner_([answers = std::move(answers), stored] {
        for (const auto &a : answers)
            (*a)(stored);
    });
}

ScoreWriter::Backlog ScoreWriter::backlog() const
{
    MutexLock lock(mutex_);
    return {queue_.size(), inFlight_.size()};
}

bool ScoreWriter::alive() const
{
    if (!running_)
        return false;
    const auto began = began_.load();
    if (began == 0)
        return true;
    // With a timeout of 2 s the limit is 10 s, with 5 s it is 15 s: a slow database makes the
    // writer unwritable long before it counts as dead.
    const auto stuck = std::max<std::chrono::steady_clock::duration>(
        std::chrono::seconds(10), 3 * settings_.writeTimeout);
    return std::chrono::steady_clock::now().time_since_epoch().count() - began < stuck.count();
}

bool ScoreWriter::writable() const
{
    if (!writable_ || db_.readOnly())
        return false;
    const auto began = began_.load();
    return began == 0
        || std::chrono::steady_clock::now().time_since_epoch().count() - began
        < std::chrono::steady_clock::duration(settings_.writeTimeout).count();
}

void ScoreWriter::noteWrite(bool ok, const std::string &error)
{
    // The writer and the watchdog both report here; the exchange lets only the one that changes
    // the state go on to print.
    if (writable_.exchange(ok) == ok)
        return;
    // A read-only SQLite file says so itself when it is opened.
    if (!ok && db_.readOnly())
        return;
    if (!ok) {
        // Remembers that the outage was announced, so that the return is announced only after it.
        saidDown_ = true;
        std::fprintf(stderr,
            "talo-zezez-server: the %s database takes no writes (%s): submissions are refused "
            "until it does\n",
            db_.kind(),
            error.empty() ? "no reason given" : error.c_str());
    } else if (saidDown_.exchange(false)) {
        std::fprintf(stderr, "talo-zezez-server: the %s database takes writes again\n", db_.kind());
    }
}

bool ScoreWriter::reconnect()
{
    std::string error;
    const bool had = conn_ != nullptr;
    // A failed connect leaves conn_ null, even if there was a connection before.
    conn_ = db_.connect(error);
    if (!conn_) {
        noteWrite(false, error);
        return false;
    }
    if (!had)
        counters_.reconnect();
    return true;
}

void ScoreWriter::probe()
{
    using Clock = std::chrono::steady_clock;
    began(Clock::now().time_since_epoch().count());
    // A read-only database (a full disk) is tried for writing again with every probe.
    bool ok = (conn_ && !db_.readOnly()) || reconnect();
    std::string error;
    if (ok) {
        ok = conn_->probe(Clock::now() + settings_.writeTimeout) && !db_.readOnly();
        if (!ok) {
            error = conn_->lastError();
            conn_.reset();
        }
    }
    began(0);
    // After a failed reconnect() the error is empty, but that call has already noted the reason
    // and this one changes nothing.
    noteWrite(ok, error);
}

void ScoreWriter::storeBatch(std::vector<Pending> &batch)
{
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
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

    std::vector<NewScore> scores;
    scores.reserve(batch.size());
    auto deadline = batch.front().deadline;
    for (const auto &p : batch) {
        scores.push_back(p.score);
        // The earliest deadline in the batch bounds the call and its repeats for all.
        deadline = std::min(deadline, p.deadline);
    }
    std::optional<std::vector<std::int64_t>> ids;
    bool unknown = false; // a try may have been stored without saying so
    std::string error;
    // A read-only database (a full disk) is tried for writing again with every batch. A try
    // whose outcome is unknown is made again: a repeat is recognised and stored once.
    for (int attempt = 0; !ids; ++attempt) {
        // A failure known to have stored nothing is final. Only an unknown outcome is tried again,
        // while the database recognises repeats and the deadline has not passed.
        if (attempt > 0 && (!unknown || db_.repeatWindowSeconds() <= 0 || Clock::now() >= deadline))
            break;
        if ((!conn_ || db_.readOnly()) && !reconnect()) {
            if (!unknown)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ids = conn_->addBatch(scores, deadline);
        if (!ids) {
            // Once unknown, it stays so: if the first try breaks off mid-commit and the second is
            // plainly refused, the first may still have stored the batch. It must be read before
            // the connection is reset.
            unknown = unknown || !conn_->outcomeKnown();
            error = conn_->lastError();
            conn_.reset(); // a fresh connection for the next try
        }
    }
    counters_.batch(
        batch.size(), std::chrono::duration<double>(Clock::now() - now).count(), ids.has_value());
    noteWrite(ids.has_value(), error);
    Answers answers;
    answers.reserve(batch.size());
    for (auto &p : batch)
        answers.push_back(std::move(p.answer));
    if (!ids) {
        if (!unknown)
            return answer(std::move(answers), false);
        counters_.unanswered(answers.size());
        for (auto &a : answers)
            a->drop();
        return;
    }
    std::vector<StoredScore> stored;
    stored.reserve(batch.size());
    // Ids are matched by position, so addBatch() must return one for each score, in the order
    // given.
    for (std::size_t i = 0; i < batch.size(); ++i)
        stored.push_back({(*ids)[i], batch[i].score.points, std::move(batch[i].score.name)});
    // The sink gets the scores before anyone is told they are stored.
    sink_.listStored(std::move(stored));
    answer(std::move(answers), true);
}

} // namespace talo::server
