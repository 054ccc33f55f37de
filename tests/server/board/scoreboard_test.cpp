// The writer: submissions that wait together are stored in one transaction; nothing is
// reported stored before its transaction is, and a failure answers each of the batch.

#include "server/board/scoreboard.h"
#include "server/test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace talo::server
{
namespace
{

// A database in memory that records each transaction and can be held or made to fail.
struct FakeStore {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> batches; // sizes of the committed transactions
    int upkeeps = 0;
    std::int64_t nextId = 1;
    bool hold = false; // the next transaction waits until released
    bool inside = false; // a transaction waits on `hold`
    bool fail = false;
    // The next transactions commit, then say their outcome is unknown (a connection that
    // broke during the commit).
    int unknownOutcomes = 0;
    bool failAfterUnknown = false; // and every try after them fails
    int tries = 0; // transactions begun
    std::chrono::milliseconds slow{}; // how long each transaction takes
    std::vector<StoredScore> preloaded;
    ScoreWatch *watch = nullptr; // the board, once it watches for other instances' scores
};

class FakeConnection final : public ScoreConnection
{
public:
    explicit FakeConnection(FakeStore &s)
        : store_(s)
    {
    }
    std::optional<std::vector<std::int64_t>> addBatch(
        const std::vector<NewScore> &scores, std::chrono::steady_clock::time_point) override
    {
        std::unique_lock lock(store_.mutex);
        store_.inside = true;
        store_.changed.notify_all();
        store_.changed.wait(lock, [&] {
            return !store_.hold;
        });
        store_.inside = false;
        ++store_.tries;
        if (store_.slow.count() > 0) {
            lock.unlock();
            std::this_thread::sleep_for(store_.slow);
            lock.lock();
        }
        if (store_.fail)
            return std::nullopt;
        store_.batches.push_back(scores.size());
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < scores.size(); ++i)
            ids.push_back(store_.nextId++);
        known_ = store_.unknownOutcomes == 0;
        if (!known_) {
            --store_.unknownOutcomes;
            store_.fail = store_.failAfterUnknown;
            return std::nullopt;
        }
        return ids;
    }
    bool outcomeKnown() const override { return known_; }
    std::optional<std::vector<StoredScore>> loadAll() override { return store_.preloaded; }
    void upkeep() override
    {
        std::lock_guard lock(store_.mutex);
        ++store_.upkeeps;
    }

private:
    FakeStore &store_;
    bool known_ = true;
};

class FakeDatabase final : public ScoreDatabase
{
public:
    explicit FakeDatabase(FakeStore &s)
        : store_(s)
    {
    }
    std::unique_ptr<ScoreConnection> connect(std::string &) override
    {
        return std::make_unique<FakeConnection>(store_);
    }
    void watch(ScoreWatch *w) override { store_.watch = w; }
    void unwatch() override { store_.watch = nullptr; }
    const char *kind() const override { return "fake"; }

private:
    FakeStore &store_;
};

class WriterTest : public ::testing::Test
{
protected:
    void start(BoardSettings settings = {})
    {
        board_ = std::make_unique<Scoreboard>(std::make_unique<FakeDatabase>(store_), settings);
        std::string error;
        ASSERT_TRUE(board_->start(error)) << error;
    }
    std::future<bool> add(std::int32_t points, std::string name)
    {
        auto promise = std::make_shared<std::promise<bool>>();
        auto result = promise->get_future();
        board_->add(points, std::move(name), [promise](bool stored) {
            promise->set_value(stored);
        });
        return result;
    }
    // Holds the writer inside a transaction with one score.
    std::future<bool> holdWriter()
    {
        {
            std::lock_guard lock(store_.mutex);
            store_.hold = true;
        }
        auto first = add(1, "first");
        std::unique_lock lock(store_.mutex);
        store_.changed.wait(lock, [&] {
            return store_.inside;
        });
        return first;
    }
    void release()
    {
        std::lock_guard lock(store_.mutex);
        store_.hold = false;
        store_.changed.notify_all();
    }

    FakeStore store_;
    std::unique_ptr<Scoreboard> board_;
};

// Everything that queued while one transaction ran goes into the next one, and is listed
// when it is reported stored. A batch wakes the writer once and hands its answers back once,
// however many submissions it holds.
TEST_F(WriterTest, WaitingSubmissionsShareOneTransaction)
{
    start();
    int handOvers = 0; // on the writer thread only
    board_->answerOn([&](std::function<void()> work) {
        ++handOvers;
        work();
    });
    auto first = holdWriter();
    std::vector<std::future<bool>> waiting;
    for (int i = 0; i < 50; ++i)
        waiting.push_back(add(100 + i, "p" + std::to_string(i)));
    // Not one of them is reported before its transaction.
    EXPECT_EQ(waiting.front().wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(board_->count(), 0);
    release();
    EXPECT_TRUE(first.get());
    for (auto &w : waiting)
        EXPECT_TRUE(w.get());
    EXPECT_EQ(store_.batches, (std::vector<std::size_t>{1, 50}));
    EXPECT_EQ(board_->count(), 51);
    EXPECT_EQ(board_->listBody(1, 2), "149\tp49\r148\tp48\r");
    EXPECT_EQ(*board_->preparedList(10), board_->listBody(1, 10));
    board_->stop();
    EXPECT_EQ(store_.upkeeps, 2); // once after each batch
    const auto c = board_->counters();
    EXPECT_EQ(c.batches, 2u);
    EXPECT_EQ(c.stored, 51u);
    EXPECT_EQ(c.writerWakes, 2u);
    EXPECT_EQ(c.handOvers, 2u);
    EXPECT_EQ(handOvers, 2);
    EXPECT_EQ(c.sizes[0], 1u); // the one of size 1
    EXPECT_EQ(c.sizes[5], 1u); // 50, in 32-63
}

// Clients answered together come back one by one: the first of them waits for the others
// (here up to half of the last commit's 400 ms) instead of taking a transaction of its own.
TEST_F(WriterTest, SmallerBatchWaitsForTheClientsOfTheLast)
{
    BoardSettings settings;
    settings.gatherMax = std::chrono::seconds(10);
    start(settings);
    auto first = holdWriter();
    std::vector<std::future<bool>> round;
    for (int i = 0; i < 5; ++i)
        round.push_back(add(i, "a" + std::to_string(i)));
    {
        std::lock_guard lock(store_.mutex);
        store_.slow = std::chrono::milliseconds(400);
    }
    release();
    EXPECT_TRUE(first.get());
    for (auto &r : round)
        EXPECT_TRUE(r.get());
    {
        std::lock_guard lock(store_.mutex);
        store_.slow = {};
    }

    std::vector<std::future<bool>> back;
    back.push_back(add(10, "b0"));
    test::within(std::chrono::seconds(30), [&] {
        return board_->counters().gathers != 0;
    });
    ASSERT_EQ(board_->counters().gathers, 1u) << "the first to come back went alone";
    for (int i = 1; i < 5; ++i)
        back.push_back(add(10 + i, "b" + std::to_string(i)));
    for (auto &b : back)
        EXPECT_TRUE(b.get());
    EXPECT_EQ(store_.batches, (std::vector<std::size_t>{1, 5, 5}));
    // One wake-up for the first of each batch, and one when the fifth came back.
    EXPECT_EQ(board_->counters().writerWakes, 4u);
}

// A failing transaction reports each of its submissions as not stored and lists none.
TEST_F(WriterTest, FailedBatchFailsEach)
{
    start();
    auto first = holdWriter();
    auto a = add(5, "a");
    auto b = add(6, "b");
    {
        std::lock_guard lock(store_.mutex);
        store_.fail = true;
    }
    release();
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(a.get());
    EXPECT_FALSE(b.get());
    EXPECT_EQ(board_->count(), 0);
    EXPECT_EQ(*board_->preparedList(10), "");
    {
        std::lock_guard lock(store_.mutex);
        store_.fail = false;
    }
    EXPECT_TRUE(add(7, "c").get());
    EXPECT_EQ(board_->listBody(1, 10), "7\tc\r");
}

// "Not stored" is said only of what can no longer be stored: one that waited past its time
// behind a stuck transaction leaves the queue and fails without a try; one inside a transaction
// that hangs may still be stored, so at its deadline it gets no answer at all.
TEST_F(WriterTest, SubmissionPastItsDeadline)
{
    BoardSettings settings;
    settings.writeTimeout = std::chrono::milliseconds(100);
    start(settings);
    auto first = holdWriter();
    auto late = add(9, "late");
    EXPECT_FALSE(late.get());
    EXPECT_THROW(first.get(), std::future_error) << "a held submission was answered";
    EXPECT_FALSE(board_->writable()) << "a transaction hangs past the deadline";
    release();
    // The stuck transaction ended after all and stored the first; the late one never went in.
    EXPECT_TRUE(add(10, "next").get());
    EXPECT_EQ(store_.batches, (std::vector<std::size_t>{1, 1}));
    EXPECT_EQ(board_->listBody(1, 10), "10\tnext\r1\tfirst\r");
    EXPECT_TRUE(board_->writable());
    const auto c = board_->counters();
    EXPECT_EQ(c.timedOut, 1u);
    EXPECT_EQ(c.unanswered, 1u);
}

// A submission answered at its deadline while the database still hangs lets go of its client
// at once (the callback and what it holds, a connection) and leaves the queue; so does one
// left without an answer.
TEST_F(WriterTest, AnsweredSubmissionLetsGoOfItsClient)
{
    BoardSettings settings;
    settings.writeTimeout = std::chrono::milliseconds(100);
    start(settings);
    auto held = std::make_shared<int>(0);
    {
        std::lock_guard lock(store_.mutex);
        store_.hold = true;
    }
    board_->add(1, "first", [held](bool) {
        ADD_FAILURE() << "a held submission was answered";
    });
    {
        std::unique_lock lock(store_.mutex);
        store_.changed.wait(lock, [&] {
            return store_.inside;
        });
    }
    auto client = std::make_shared<int>(0);
    std::promise<bool> answered;
    board_->add(2, "queued", [client, &answered](bool stored) {
        answered.set_value(stored);
    });
    EXPECT_EQ(client.use_count(), 2);
    EXPECT_FALSE(answered.get_future().get());
    // The answering thread drops the callback just after calling it; the writer stays held.
    test::within(std::chrono::seconds(30), [&] {
        return client.use_count() == 1 && held.use_count() == 1;
    });
    EXPECT_EQ(client.use_count(), 1) << "the answered submission still holds its client";
    EXPECT_EQ(held.use_count(), 1) << "the unanswered submission still holds its client";
    EXPECT_EQ(board_->counters().timedOut, 1u);
    EXPECT_EQ(board_->counters().unanswered, 1u);
    release();
    EXPECT_TRUE(add(3, "next").get());
    EXPECT_EQ(store_.batches, (std::vector<std::size_t>{1, 1}));
}

// A transaction whose outcome is unknown is tried again on a fresh connection, where repeats
// are recognised: its submissions get the outcome of the try that tells. When no try tells in
// time, they get no answer; without a repeat window nothing is tried twice.
TEST_F(WriterTest, UnknownOutcomeIsTriedAgainOrLeftUnanswered)
{
    struct Case {
        std::chrono::seconds window;
        int unknown; // tries that commit but cannot say so
        bool failAfter; // the tries after them fail
        int tries;
        const char *outcome;
    };
    for (const Case &c : {Case{std::chrono::seconds(600), 1, false, 2, "stored"},
             Case{std::chrono::seconds(600), 1, true, -1, "none"},
             Case{std::chrono::seconds(0), 1, false, 1, "none"}}) {
        SCOPED_TRACE(c.outcome + std::string(" window ") + std::to_string(c.window.count()));
        store_.tries = 0;
        store_.unknownOutcomes = c.unknown;
        store_.failAfterUnknown = c.failAfter;
        store_.fail = false;
        BoardSettings settings;
        settings.repeatWindow = c.window;
        settings.writeTimeout = std::chrono::milliseconds(300);
        start(settings);
        auto answer = add(5, "Ada");
        const std::string got = [&] {
            try {
                return std::string(answer.get() ? "stored" : "not stored");
            } catch (const std::future_error &) {
                return std::string("none");
            }
        }();
        EXPECT_EQ(got, c.outcome);
        if (c.tries > 0) {
            EXPECT_EQ(store_.tries, c.tries);
        } else {
            EXPECT_GE(store_.tries, 2);
        }
        EXPECT_EQ(board_->counters().unanswered, got == "none" ? 1u : 0u);
        board_->stop();
        board_.reset();
    }
}

// The stop stores what is queued before it returns. With a transaction that hangs it returns
// at its deadline all the same: what is still queued is answered "not stored", the held one
// gets no answer; once the database answers, the board can go.
TEST_F(WriterTest, StopDrainsTheQueueAndIsBoundedByItsDeadline)
{
    start();
    auto first = holdWriter();
    auto queued = add(2, "queued");
    release();
    EXPECT_TRUE(board_->stop(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(queued.get());
    EXPECT_EQ(store_.batches, (std::vector<std::size_t>{1, 1}));
    EXPECT_FALSE(add(3, "after").get()) << "a stopped board took a submission";

    store_.batches.clear();
    start();
    auto held = holdWriter();
    auto waiting = add(4, "waiting");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(board_->stop(began + std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_FALSE(waiting.get());
    EXPECT_THROW(held.get(), std::future_error);
    release();
    board_.reset(); // waits for the transaction that was under way
    EXPECT_EQ(store_.batches, (std::vector<std::size_t>{1}));
}

// The ranking is the stored one from the start, and the prepared answers follow it.
TEST_F(WriterTest, LoadsTheStoredScoresAtStart)
{
    store_.preloaded = {{3, 10, "c"}, {1, 30, "a"}, {2, 20, "b"}};
    store_.nextId = 4;
    BoardSettings settings;
    settings.listMax = 2;
    start(settings);
    EXPECT_EQ(*board_->preparedList(2), "30\ta\r20\tb\r");
    EXPECT_EQ(*board_->preparedList(10), "30\ta\r20\tb\r10\tc\r");
    EXPECT_EQ(board_->preparedList(3), nullptr);
    EXPECT_TRUE(add(25, "d").get());
    EXPECT_EQ(*board_->preparedList(2), "30\ta\r25\td\r");
}

// A reload from a snapshot read before the latest batches (the watch connection starts while
// the writer stores) keeps what is listed, and a score in both once; other instances' scores
// arrive alike.
TEST_F(WriterTest, StaleReloadKeepsWhatIsListed)
{
    store_.preloaded = {{1, 30, "a"}};
    store_.nextId = 2;
    start();
    ASSERT_NE(store_.watch, nullptr);
    EXPECT_TRUE(add(20, "b").get());
    EXPECT_TRUE(add(10, "c").get());
    store_.watch->reload({{1, 30, "a"}, {2, 20, "b"}, {9, 15, "elsewhere"}});
    EXPECT_EQ(board_->listBody(1, 10), "30\ta\r20\tb\r15\telsewhere\r10\tc\r");
    EXPECT_EQ(*board_->preparedList(10), board_->listBody(1, 10));
    store_.watch->stored({{3, 10, "c"}, {10, 12, "other"}});
    EXPECT_EQ(board_->count(), 5);
}

} // namespace
} // namespace talo::server
