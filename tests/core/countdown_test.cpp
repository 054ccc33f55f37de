#include "core/game.h"
#include "game_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace talo::testing
{
namespace
{

class CountdownTest : public GameTest
{
protected:
    // An "easy" task built at t0.
    void buildAt(std::uint32_t startMs)
    {
        t0 = startMs;
        startOn("easy");
        drawAll(0);
        fx.clock.now = t0;
        game.newTask();
    }
    // One step per millisecond, as a loop that never sleeps would run, up to t0 + elapsedMs.
    void stepEachMsUntil(std::uint32_t elapsedMs)
    {
        while (fx.clock.now - t0 < elapsedMs) {
            fx.clock.advance(1);
            game.countdownStep();
        }
    }
    std::uint32_t elapsed() const { return fx.clock.now - t0; }

    std::uint32_t t0 = 0;
};

// Every second is counted exactly once, on the first step past it, wherever the 32-bit tick
// count wraps; three beeps for 3, 2 and 1; expiry 20 seconds after the build.
TEST_F(CountdownTest, EasyTimelineAcrossTheWrap)
{
    for (const std::uint32_t start : {0u,
             5000u,
             0x7FFFFFFFu,
             0xFFFFFFFFu - 10500u,
             0xFFFFFFFFu - 1000u,
             0xFFFFFFFFu - 999u,
             0xFFFFFFFFu}) {
        SCOPED_TRACE(start);
        fakes::FakeGamePorts ports;
        Game g(ports.ports());
        g.start("easy", "Anna");
        ports.random.setFallback(0);
        ports.clock.now = start;
        g.newTask();

        std::vector<std::pair<std::uint32_t, std::int32_t>> shown;
        std::uint32_t expiredAt = 0;
        for (std::uint32_t ms = 1; ms <= 21000; ++ms) {
            ports.clock.now = start + ms;
            const std::size_t texts = ports.view.countdowns.size();
            const std::size_t sounds = ports.audio.soundPlays.size();
            g.countdownStep();
            if (ports.view.countdowns.size() > texts)
                shown.emplace_back(ms, ports.view.countdowns.back());
            if (ports.audio.soundPlays.size() > sounds)
                expiredAt = ms;
        }

        std::vector<std::pair<std::uint32_t, std::int32_t>> expected;
        for (std::uint32_t k = 1; k <= 19; ++k)
            expected.emplace_back(k * 1000 + 1, static_cast<std::int32_t>(20 - k));
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(expiredAt, 20001u);
        EXPECT_EQ(ports.alert.beeps, std::vector<AlertKind>(3, AlertKind::Information));
        EXPECT_EQ(ports.audio.soundPlays.size(), 1u);
        EXPECT_EQ(g.state().lives, 9);
        EXPECT_EQ(g.state().remainingSeconds, 20); // the next task's countdown
    }
}

// The beeps follow the last three seconds shown, and the expiry sound plays before the
// wrong answer's new task.
TEST_F(CountdownTest, BeepsAndExpiryOrder)
{
    buildAt(1000);
    stepEachMsUntil(20001);
    const std::vector<std::string> seen = fx.journal.only("");
    const auto at = [&](const std::string &entry) {
        return std::find(seen.begin(), seen.end(), entry) - seen.begin();
    };
    for (const char *seconds : {"3", "2", "1"})
        EXPECT_EQ(
            seen.at(at(std::string("view.showCountdown ") + seconds) + 1), "alert.beep information")
            << seconds;
    EXPECT_NE(seen.at(at("view.showCountdown 4") + 1), "alert.beep information");
    const auto load = at("audio.loadSound 44");
    ASSERT_LT(load + 3, static_cast<long>(seen.size()));
    EXPECT_EQ(seen[load + 1], "audio.playSound 44");
    EXPECT_EQ(seen[load + 2], "settings.readDifficulty");
    EXPECT_EQ(fx.audio.soundLoads.at(0).second, fx.expirySound);
    EXPECT_EQ(fx.view.marks, std::vector<Verdict>{Verdict::Wrong});
    EXPECT_EQ(game.state().taskNumber, 2);
}

// A held loop (a dialog open for four seconds with 10 left) is caught up one second per step.
TEST_F(CountdownTest, HeldLoopCatchesUpOneSecondPerStep)
{
    buildAt(0xFFFFF000u);
    stepEachMsUntil(10001);
    ASSERT_EQ(fx.view.countdowns.back(), 10);
    fx.clock.advance(4000);
    for (int step = 0; step < 5; ++step)
        game.countdownStep();
    const std::vector<std::int32_t> last(fx.view.countdowns.end() - 4, fx.view.countdowns.end());
    EXPECT_EQ(last, (std::vector<std::int32_t>{9, 8, 7, 6}));
    EXPECT_EQ(fx.view.countdowns.size(), 14u);
}

// A hold longer than the countdown expires it once; the next task counts from its own build.
TEST_F(CountdownTest, LongHoldExpiresOnceThenStartsFresh)
{
    buildAt(500);
    stepEachMsUntil(1001);
    fx.clock.advance(60000);
    for (int step = 0; step < 30; ++step)
        game.countdownStep();
    EXPECT_EQ(fx.view.countdowns.size(), 19u);
    EXPECT_EQ(fx.audio.soundPlays.size(), 1u);
    EXPECT_EQ(game.state().lives, 9);
    EXPECT_EQ(game.state().remainingSeconds, 20);
    EXPECT_EQ(game.state().nextTickMs, fx.clock.now + 1000);
}

// An answer while the last second shows wins: the new task's countdown replaces the old one.
TEST_F(CountdownTest, AnswerAtTheLastSecondWins)
{
    buildAt(0xFFFFFFFFu - 15000u);
    stepEachMsUntil(19001);
    ASSERT_EQ(fx.view.countdowns.back(), 1);
    game.judgeClick(0);
    stepEachMsUntil(20001);
    EXPECT_TRUE(fx.audio.soundPlays.empty());
    EXPECT_EQ(game.state().lives, 10);
    EXPECT_EQ(fx.view.countdowns.back(), 1);
    stepEachMsUntil(20002);
    EXPECT_EQ(fx.view.countdowns.back(), 19);
}

// An expiry with no life left ends the game within the same step.
TEST_F(CountdownTest, ExpiryCanEndTheGame)
{
    buildAt(0);
    arrange(game).lives = 0;
    arrange(game).points = 55;
    stepEachMsUntil(20000);
    EXPECT_TRUE(fx.scores.submissions.empty());
    fx.clock.advance(1);
    game.countdownStep();
    EXPECT_EQ(
        fx.scores.submissions, (std::vector<std::pair<std::int32_t, std::string>>{{55, "Anna"}}));
    EXPECT_EQ(fx.dialogs.questions.size(), 1u);
    EXPECT_EQ(fx.highscore.shows, 1);
    EXPECT_FALSE(game.state().countdownRunning);
}

} // namespace
} // namespace talo::testing
