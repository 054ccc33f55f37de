#include "app/score_keeper.h"

#include "core/game.h"
#include "net/score_service.h"
#include "store/temp_folder.h"
#include "support/fakes.h"
#include "support/game_access.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <filesystem>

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
        return [this](const KeptScore &score, std::optional<int> connectTimeoutMs) {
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

// At start the kept scores go with the short connect limit, and nothing new is added.
TEST(ScoreKeeper, StartSendsKeptScoresQuickly)
{
    TempFolder dir;
    const KeptScoresFile file(dir.path());
    ASSERT_TRUE(file.save({kA, kB, kNew}));
    FakeCourier fake;
    fake.script = {Delivery::Accepted, Delivery::NotSent};
    ScoreKeeper keeper(fake.courier(), file);
    keeper.resendKept();
    EXPECT_EQ(fake.sent, (std::vector<KeptScore>{kA, kB}));
    EXPECT_EQ(fake.connectLimits,
        (std::vector<std::optional<int>>{kStartConnectTimeoutMs, kStartConnectTimeoutMs}));
    EXPECT_EQ(file.load(), (std::vector<KeptScore>{kB, kNew}));

    keeper.resendKept();
    keeper.resendKept();
    EXPECT_EQ(fake.sent.size(), 4u);
    EXPECT_TRUE(file.load().empty());
    EXPECT_EQ(dir.listing(), "");

    // After a long time offline a start sends only the oldest few; the game over sends all.
    std::vector<KeptScore> many;
    for (int i = 0; i < 25; ++i)
        many.push_back({i, "p"});
    ASSERT_TRUE(file.save(many));
    keeper.resendKept();
    EXPECT_EQ(fake.sent.size(), 4 + kMaxResendsAtStart);
    EXPECT_EQ(file.load().size(), 25 - kMaxResendsAtStart);
    EXPECT_EQ(keeper.submit(kNew.points, kNew.name), Submission::Accepted);
    EXPECT_EQ(fake.sent.size(), 4u + 25u + 1u);
    EXPECT_EQ(fake.sent.back(), kNew);
    EXPECT_EQ(dir.listing(), "");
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
    std::size_t requestsAtTheNextGameOver; // the kept score comes along, a sent one never
};

// The play-again question tells what became of the score, and the next game over sends the
// score again only when it never reached the server.
TEST(ScoreKeeper, GameOverTellsTheTruth)
{
    const TruthCase cases[] = {
        {"TRUE", true, test::okReply("TRUE"), kEntered, 1},
        {"FALSE #3",
            true,
            {test::ReplyStep::send("HTTP/1.0 503 Service Unavailable\r\n\r\nFALSE #3")},
            kNotEntered,
            1},
        {"connection refused", false, {}, kKept, 2},
        {"time-out", true, {test::ReplyStep::pause(6000)}, kNotEntered, 1},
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
            [&port](const KeptScore &score, std::optional<int> connectTimeoutMs) {
                net::HttpScoreService service("127.0.0.1", "Zq7Tm", port);
                return service.deliver(score.points, score.name, connectTimeoutMs);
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
            c.serverUp ? std::nullopt : std::optional<std::string>("30 Anna\r\n"));

        // Yes was answered: the server is there now, and the next game ends.
        const std::size_t before = c.serverUp ? server.requests().size() : 0;
        port = server.port();
        endGame(game, 40);
        ASSERT_EQ(fx.dialogs.questions.size(), 2u);
        EXPECT_EQ(fx.dialogs.questions[1].text, kEntered);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size() - before, c.requestsAtTheNextGameOver);
        if (c.requestsAtTheNextGameOver == 2) {
            EXPECT_NE(requests[before].find("?Points=30&Name=Anna&"), std::string::npos);
        }
        EXPECT_NE(requests.back().find("?Points=40&Name=Anna&"), std::string::npos);
        EXPECT_EQ(dir.read(kKeptScoresFileName), std::nullopt);
    }
}

} // namespace
} // namespace talo
