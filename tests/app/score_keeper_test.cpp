#include "app/score_keeper.h"

#include "core/game.h"
#include "net/score_service.h"
#include "store/temp_folder.h"
#include "support/fakes.h"
#include "support/game_access.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>

namespace talo
{
namespace
{

using net::Delivery;
using store::KeptScore;
using store::KeptScoresFile;
using store::kKeptScoresFileName;
using testing::TempFolder;

// Delivers scripted outcomes (then Accepted) and notes what it was given.
struct FakeCourier {
    std::deque<Delivery> script;
    std::vector<KeptScore> sent;
    std::vector<std::optional<int>> connectLimits;

    ScoreKeeper::Courier courier()
    {
        return [this](const KeptScore &score,
                   std::optional<int> connectTimeoutMs,
                   const std::atomic<bool> *) {
            sent.push_back(score);
            connectLimits.push_back(connectTimeoutMs);
            if (script.empty())
                return Delivery::Accepted;
            const Delivery d = script.front();
            script.pop_front();
            return d;
        };
    }
};

const KeptScore kA{10, "A"};
const KeptScore kB{20, "B"};
const KeptScore kNew{30, "Neu"};

struct RoundCase {
    const char *what;
    std::vector<KeptScore> kept;
    std::deque<Delivery> script;
    std::vector<KeptScore> sent;
    std::vector<KeptScore> keptAfter;
    Submission result;
};

// At game over the kept scores go first, oldest first, while the server takes them. One that
// found no server stays; one that was sent never stays, whatever its answer; when the server
// is away, the new score joins the kept ones untried.
TEST(ScoreKeeper, GameOverRound)
{
    using enum Delivery;
    const RoundCase cases[] = {
        {"all taken", {kA, kB}, {}, {kA, kB, kNew}, {}, Submission::Accepted},
        {"new finds no server", {}, {NotSent}, {kNew}, {kNew}, Submission::Kept},
        {"new answer lost", {}, {Lost}, {kNew}, {}, Submission::NotAccepted},
        {"new refused", {}, {Refused}, {kNew}, {}, Submission::NotAccepted},
        {"new not stored now", {}, {Deferred}, {kNew}, {kNew}, Submission::Kept},
        {"kept not stored now", {kA, kB}, {Deferred}, {kA}, {kA, kB, kNew}, Submission::Kept},
        {"kept finds no server", {kA, kB}, {NotSent}, {kA}, {kA, kB, kNew}, Submission::Kept},
        {"kept answer lost", {kA, kB}, {Lost}, {kA}, {kB, kNew}, Submission::Kept},
        {"kept refused", {kA, kB}, {Refused}, {kA, kNew}, {kB}, Submission::Accepted},
        {"second kept finds no server",
            {kA, kB},
            {Accepted, NotSent},
            {kA, kB},
            {kB, kNew},
            Submission::Kept},
    };
    for (const RoundCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const KeptScoresFile file(dir.path());
        ASSERT_TRUE(file.save(c.kept));
        FakeCourier fake;
        fake.script = c.script;
        ScoreKeeper keeper(fake.courier(), file);
        EXPECT_EQ(keeper.submit(kNew.points, kNew.name), c.result);
        EXPECT_EQ(fake.sent, c.sent);
        EXPECT_EQ(file.load(), c.keptAfter);
        for (const auto &limit : fake.connectLimits)
            EXPECT_EQ(limit, std::nullopt);
    }
}

// After the start the kept scores go in the background with the short connect limit, and
// nothing new is added.
TEST(ScoreKeeper, StartSendsKeptScoresInTheBackground)
{
    TempFolder dir;
    const KeptScoresFile file(dir.path());
    ASSERT_TRUE(file.save({kA, kB, kNew}));
    FakeCourier fake;
    fake.script = {Delivery::Accepted, Delivery::NotSent};
    FakeCourier gameOver;
    ScoreKeeper keeper(gameOver.courier(), file, fake.courier());
    keeper.resendKeptInBackground();
    keeper.waitForBackground();
    EXPECT_EQ(fake.sent, (std::vector<KeptScore>{kA, kB}));
    EXPECT_EQ(fake.connectLimits,
        (std::vector<std::optional<int>>{kStartConnectTimeoutMs, kStartConnectTimeoutMs}));
    EXPECT_EQ(file.load(), (std::vector<KeptScore>{kB, kNew}));

    for (int i = 0; i < 2; ++i) {
        keeper.resendKeptInBackground();
        keeper.waitForBackground();
    }
    EXPECT_EQ(fake.sent.size(), 4u);
    EXPECT_EQ(dir.listing(), "");

    // After a long time offline a start sends only the oldest few; the game over sends all.
    std::vector<KeptScore> many;
    for (int i = 0; i < 25; ++i)
        many.push_back({i, "p"});
    ASSERT_TRUE(file.save(many));
    keeper.resendKeptInBackground();
    keeper.waitForBackground();
    EXPECT_EQ(fake.sent.size(), 4 + kMaxResendsAtStart);
    EXPECT_EQ(file.load().size(), 25 - kMaxResendsAtStart);
    EXPECT_EQ(keeper.submit(kNew.points, kNew.name), Submission::Accepted);
    EXPECT_EQ(gameOver.sent.size(), 25u - kMaxResendsAtStart + 1u);
    EXPECT_EQ(gameOver.sent.back(), kNew);
    EXPECT_EQ(dir.listing(), "");
}

// A courier for the background round that holds each request until the test lets it go, or
// until the round is cancelled, and counts how many requests are under way at once.
struct HeldCourier {
    std::mutex mutex;
    std::condition_variable changed;
    int released = 0;
    int started = 0;
    int underWay = 0;
    int mostAtOnce = 0;
    bool sawCancel = false;
    std::vector<KeptScore> sent;

    ScoreKeeper::Courier courier()
    {
        return [this](const KeptScore &score, std::optional<int>, const std::atomic<bool> *cancel) {
            std::unique_lock lock(mutex);
            sent.push_back(score);
            const int mine = started++;
            mostAtOnce = std::max(mostAtOnce, ++underWay);
            changed.notify_all();
            while (released <= mine && !(cancel && cancel->load()))
                changed.wait_for(lock, std::chrono::milliseconds(5));
            sawCancel = cancel && cancel->load();
            --underWay;
            return sawCancel ? Delivery::Lost : Delivery::Accepted;
        };
    }
    void waitStarted(int n)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
            return started >= n;
        });
    }
    void release()
    {
        const std::lock_guard lock(mutex);
        ++released;
        changed.notify_all();
    }
};

// The round after the start holds nothing: it runs while the game goes on, one request at a
// time. A game over meanwhile sends its own score and leaves the kept ones to the round, and
// what it keeps is not lost to the round's rewrites of the file.
TEST(ScoreKeeper, BackgroundRoundNeverHoldsTheGameNorSendsTwoAtOnce)
{
    TempFolder dir;
    const KeptScoresFile file(dir.path());
    ASSERT_TRUE(file.save({kA, kB}));
    HeldCourier held;
    FakeCourier gameOver;
    gameOver.script = {Delivery::NotSent};
    {
        ScoreKeeper keeper(gameOver.courier(), file, held.courier());
        keeper.resendKeptInBackground(); // returns with the first request under way
        held.waitStarted(1);
        keeper.resendKeptInBackground(); // one round at a time
        EXPECT_EQ(keeper.submit(kNew.points, kNew.name), Submission::Kept);
        EXPECT_EQ(gameOver.sent, (std::vector<KeptScore>{kNew}));
        EXPECT_EQ(file.load(), (std::vector<KeptScore>{kB, kNew}));
        held.release();
        held.waitStarted(2);
        held.release();
        held.waitStarted(3);
        held.release();
        keeper.waitForBackground();
    }
    EXPECT_EQ(held.sent, (std::vector<KeptScore>{kA, kB, kNew}));
    EXPECT_EQ(held.mostAtOnce, 1);
    EXPECT_EQ(dir.listing(), "");
}

// The end of the game ends the round: the request under way gives up, no other begins.
TEST(ScoreKeeper, ShutdownEndsTheBackgroundRound)
{
    TempFolder dir;
    const KeptScoresFile file(dir.path());
    ASSERT_TRUE(file.save({kA, kB}));
    HeldCourier held;
    FakeCourier gameOver;
    {
        ScoreKeeper keeper(gameOver.courier(), file, held.courier());
        keeper.resendKeptInBackground();
        held.waitStarted(1);
    }
    EXPECT_TRUE(held.sawCancel);
    EXPECT_EQ(held.sent, (std::vector<KeptScore>{kA}));
    EXPECT_EQ(file.load(), (std::vector<KeptScore>{kB}));
}

// A dead network for a long time keeps the newest hundred.
TEST(ScoreKeeper, KeepsAtMostAHundred)
{
    TempFolder dir;
    const KeptScoresFile file(dir.path());
    std::vector<KeptScore> full;
    for (int i = 0; i < 100; ++i)
        full.push_back({i, "p"});
    ASSERT_TRUE(file.save(full));
    FakeCourier fake;
    fake.script = {Delivery::NotSent};
    ScoreKeeper keeper(fake.courier(), file);
    EXPECT_EQ(keeper.submit(kNew.points, kNew.name), Submission::Kept);
    const auto kept = file.load();
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept.front(), (KeptScore{1, "p"}));
    EXPECT_EQ(kept.back(), kNew);
}

// A kept score that cannot be crossed off is not sent (it would go again next time), and a
// new score that cannot be kept is reported as not entered.
TEST(ScoreKeeper, UnwritableFolderSendsNothingTwice)
{
    TempFolder dir;
    const std::string seen = testing::asOrdinaryUser([&] {
        const std::string folder = dir.file("locked");
        std::filesystem::create_directory(folder);
        const KeptScoresFile file(folder);
        if (!file.save({kA}))
            return std::string("not set up");
        ::chmod(file.path().c_str(), 0444);
        ::chmod(folder.c_str(), 0555);
        FakeCourier fake;
        fake.script = {Delivery::NotSent};
        ScoreKeeper keeper(fake.courier(), file);
        const Submission result = keeper.submit(kNew.points, kNew.name);
        ::chmod(folder.c_str(), 0755);
        std::string out = result == Submission::NotAccepted ? "not entered;" : "other;";
        for (const KeptScore &s : fake.sent)
            out += s.name + ";";
        return out + std::to_string(file.load().size());
    });
    EXPECT_EQ(seen, "not entered;Neu;1");
}

// ---- With the real client against a loopback server ----

const std::string kEntered = "Super dein Highscore wurde erfolgreich eingetragen\nM\xF6"
                             "chtest du nochmal spielen ?";
const std::string kNotEntered = "Schade dein Highscore konnte nicht eingetragen werden\nM\xF6"
                                "chtest du nochmal spielen ?";
const std::string kKept = "Schade dein Highscore konnte noch nicht eingetragen werden, er wird "
                          "nachgetragen\nM\xF6"
                          "chtest du nochmal spielen ?";

// A game over for `points`, on a game that has one task on screen and no life left.
void endGame(Game &game, std::int32_t points)
{
    testing::arrange(game).lives = 0;
    testing::arrange(game).points = points;
    game.judgeClick(1); // 0 + 0 = 0 stands in slots 0 and 14
}

struct TruthCase {
    const char *what;
    bool serverUp;
    test::Reply reply;
    std::string question;
    bool kept; // comes along at the next game over; a score sent and refused or lost never
};

// The play-again question tells what became of the score, and the next game over sends the
// score again only when it never reached the server.
TEST(ScoreKeeper, GameOverTellsTheTruth)
{
    const TruthCase cases[] = {
        {"TRUE", true, test::okReply("TRUE"), kEntered, false},
        {"FALSE #3 with 503",
            true,
            {test::ReplyStep::send("HTTP/1.0 503 Service Unavailable\r\n\r\nFALSE #3")},
            kKept,
            true},
        {"FALSE #3 with 429",
            true,
            {test::ReplyStep::send("HTTP/1.0 429 Too Many Requests\r\n\r\nFALSE #3")},
            kKept,
            true},
        {"FALSE #2",
            true,
            {test::ReplyStep::send("HTTP/1.0 403 Forbidden\r\n\r\nFALSE #2")},
            kNotEntered,
            false},
        {"proxy's 502",
            true,
            {test::ReplyStep::send("HTTP/1.0 502 Bad Gateway\r\n\r\n")},
            kNotEntered,
            false},
        {"connection refused", false, {}, kKept, true},
        {"time-out", true, {test::ReplyStep::pause(6000)}, kNotEntered, false},
    };
    for (const TruthCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        test::LoopbackServer server;
        server.setDefaultReply(test::okReply("TRUE"));
        int port = server.port();
        if (!c.serverUp) {
            test::LoopbackServer gone;
            port = gone.port();
        } else {
            server.queue(c.reply);
        }
        ScoreKeeper keeper(
            [&port](const KeptScore &score,
                std::optional<int> connectTimeoutMs,
                const std::atomic<bool> *cancel) {
                net::HttpScoreService service("127.0.0.1", "Zq7Tm", port);
                return service.deliver(score.points, score.name, connectTimeoutMs, cancel);
            },
            KeptScoresFile(dir.path()));
        fakes::FakeGamePorts fx;
        fx.random.setFallback(0);
        fx.dialogs.answers = {Answer::Yes, Answer::No};
        Game game({fx.view,
            fx.dialogs,
            fx.settings,
            fx.lastTask,
            keeper,
            fx.highscore,
            fx.audio,
            fx.alert,
            fx.clock,
            fx.random,
            fx.expirySound});
        game.start("easy", "Anna");
        game.newTask();

        endGame(game, 30);
        ASSERT_EQ(fx.dialogs.questions.size(), 1u);
        EXPECT_EQ(fx.dialogs.questions[0].title, "Nochmal ?");
        EXPECT_EQ(fx.dialogs.questions[0].text, c.question);
        EXPECT_EQ(dir.read(kKeptScoresFileName),
            c.kept ? std::optional<std::string>("30 Anna\r\n") : std::nullopt);

        // Yes was answered: the server is there now, and the next game ends.
        const std::size_t before = c.serverUp ? server.requests().size() : 0;
        port = server.port();
        endGame(game, 40);
        ASSERT_EQ(fx.dialogs.questions.size(), 2u);
        EXPECT_EQ(fx.dialogs.questions[1].text, kEntered);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size() - before, c.kept ? 2u : 1u);
        if (c.kept) {
            EXPECT_NE(requests[before].find("?Points=30&Name=Anna&"), std::string::npos);
        }
        EXPECT_NE(requests.back().find("?Points=40&Name=Anna&"), std::string::npos);
        EXPECT_EQ(dir.read(kKeptScoresFileName), std::nullopt);
    }
}

} // namespace
} // namespace talo
