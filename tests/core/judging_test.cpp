#include "core/game.h"
#include "core/identifiers.h"
#include "core/levels.h"
#include "game_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

namespace talo::testing
{
namespace
{

const std::string kAgainText = "Super dein Highscore wurde erfolgreich eingetragen\nM\xF6"
                               "chtest du nochmal spielen ?";

// With drawAll(0) the task is 0 + 0 with the result in slots 0 and 14.
class JudgeTest : public GameTest
{
protected:
    void SetUp() override
    {
        startOn("easy");
        drawAll(0);
        game.newTask();
        fx.journal.entries.clear();
    }
};

// A right answer rebuilds the window first, so it shows the points and task number from
// before the answer; scoring, verdict, title and the new solution follow in that order.
TEST_F(JudgeTest, RightAnswerRebuildsBeforeScoring)
{
    arrange(game).points = 35;
    arrange(game).taskNumber = 4;
    fx.lastTask.content = "5 - 5 = 0";
    drawAll(1); // the next task is 1 - 1 with its result in slot 1

    game.judgeClick(0);

    EXPECT_EQ(fx.journal.entries,
        (std::vector<std::string>{"settings.readDifficulty",
            "lastTask.readFirstLine",
            "settings.read sound",
            "view.build",
            "view.markLastTask right",
            "view.setTitle 5",
            "lastTask.store 1 - 1 = 0"}));
    const GameWindowContent &w = fx.view.builds.back();
    EXPECT_EQ(w.points, 35);
    EXPECT_EQ(w.taskNumber, 4);
    EXPECT_EQ(w.lastTaskText, "5 - 5 = 0");
    EXPECT_EQ(game.state().points, 40);
    EXPECT_EQ(game.state().taskNumber, 5);
    EXPECT_EQ(game.state().operandBase, 10);
    EXPECT_EQ(game.state().lives, 10);
}

// Every slot that holds the correct result is right; any other slot costs one life.
TEST(Judge, EachSlotJudgedOnce)
{
    struct Click {
        int slot;
        bool right;
    };
    for (const Click c : {Click{0, true}, Click{14, true}, Click{1, false}, Click{13, false}}) {
        SCOPED_TRACE(c.slot);
        fakes::FakeGamePorts ports;
        Game g(ports.ports());
        g.start("easy", "Anna");
        ports.random.setFallback(0);
        g.newTask();
        g.judgeClick(c.slot);
        EXPECT_EQ(ports.view.builds.size(), 2u);
        EXPECT_EQ(g.state().points, c.right ? 5 : 0);
        EXPECT_EQ(g.state().lives, c.right ? 10 : 9);
        EXPECT_EQ(
            ports.view.marks, std::vector<Verdict>{c.right ? Verdict::Right : Verdict::Wrong});
    }
}

// Clicks that name no answer button change nothing.
TEST_F(JudgeTest, SlotsOutsideTheButtonsAreIgnored)
{
    game.judgeClick(-1);
    game.judgeClick(kSlotCount);
    EXPECT_TRUE(fx.journal.entries.empty());
    EXPECT_EQ(game.state().lives, 10);
}

struct ScoreCase {
    const char *key;
    std::int32_t points;
    std::int32_t base;
    std::int32_t pointsAfter;
    std::int32_t baseAfter;
};

// Points per answer, then the bonus ladder step by step on the points as they stand, and the
// operand base growth up to its limit.
TEST(Scoring, RightAnswerByLevel)
{
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const std::vector<ScoreCase> cases = {
        {"easy", 95, 0, 100, 10},
        {"easy", 96, 0, 111, 10},
        {"easy", 196, 0, 221, 10}, // 201 passes 200 only after the step for 100
        {"easy", 10000, 0, 10395, 10},
        {"medium", 0, 0, 10, 100},
        {"medium", 999990, 45950, 1106390, 46000}, // 1000000 passes a million only after +10
        {"medium", 993600, 0, 1000000, 100}, // every step but the million's: not above it
        {"hard", 0, 0, 15, 200},
        {"hard", 190, 0, 240, 200},
        {"hard", 990, 0, 1115, 200}, // up to the step for 1000
        {"hard", 4990, 0, 5215, 200}, // up to the step for 5000
        {"hard", 9990, 0, 10415, 200}, // up to the step for 10000
        {"insame", 0, 0, 20, 300},
        {"insame", 90, 44900, 150, 45000},
        {"insame", 150, 45000, 260, 45000},
        {"insame", 990, 0, 1400, 300},
        {"insame", 4990, 0, 5700, 300},
        {"insame", 9990, 0, 11200, 300},
        {"insame", 49990, 0, 52200, 300}, // the shared step for 50000, not yet 100000's
        {"easy", kMax - 3, 0, kMax, 10},
        {"bogus", 0, 0, 10, 100}, // played as medium
    };
    for (const ScoreCase &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.points));
        fakes::FakeGamePorts ports;
        Game g(ports.ports());
        arrange(g).difficultyKey = c.key;
        arrange(g).operandBase = c.base;
        ports.random.setFallback(0);
        g.newTask();
        arrange(g).points = c.points;
        g.judgeClick(0);
        EXPECT_EQ(g.state().points, c.pointsAfter);
        EXPECT_EQ(g.state().operandBase, c.baseAfter);
    }
}

// A wrong answer takes the life and raises the task number before the new window is built.
TEST_F(JudgeTest, WrongAnswerCostsALifeBeforeTheBuild)
{
    arrange(game).points = 35;
    arrange(game).taskNumber = 4;
    game.judgeClick(1);
    EXPECT_EQ(fx.journal.entries,
        (std::vector<std::string>{"settings.readDifficulty",
            "lastTask.readFirstLine",
            "settings.read sound",
            "view.build",
            "view.markLastTask wrong",
            "view.setTitle 5",
            "lastTask.store 0 + 0 = 0"}));
    EXPECT_EQ(fx.view.builds.back().lives, 9);
    EXPECT_EQ(fx.view.builds.back().taskNumber, 5);
    EXPECT_EQ(game.state().points, 35);
    EXPECT_EQ(game.state().operandBase, 0);
}

// One life left: the game goes on with none. No life left: the game ends.
TEST_F(JudgeTest, GameEndsOnlyBelowZeroLives)
{
    arrange(game).lives = 1;
    game.judgeClick(1);
    EXPECT_EQ(game.state().lives, 0);
    EXPECT_TRUE(fx.scores.submissions.empty());
    EXPECT_TRUE(fx.dialogs.questions.empty());

    arrange(game).points = 30;
    fx.journal.entries.clear();
    game.judgeClick(1);
    EXPECT_EQ(game.state().lives, -1);
    const std::vector<std::string> tail(fx.journal.entries.end() - 6, fx.journal.entries.end());
    EXPECT_EQ(tail,
        (std::vector<std::string>{"view.setTitle 3",
            "lastTask.store 0 + 0 = 0",
            "view.disableAnswers",
            "scores.submit 30 Anna",
            "dialogs.askQuestion Nochmal ?",
            "highscore.show"}));
    EXPECT_EQ(
        fx.dialogs.questions, (std::vector<fakes::FakeDialogs::Shown>{{"Nochmal ?", kAgainText}}));
}

// Yes starts a new game from the profile; the operand base stays where it was, and a failed
// submission changes nothing.
TEST_F(GameTest, YesAfterGameOverStartsANewGame)
{
    startOn("hard");
    drawAll(0);
    game.newTask();
    arrange(game).lives = 0;
    arrange(game).points = 120;
    arrange(game).taskNumber = 17;
    arrange(game).countdownSeconds = 3;
    arrange(game).operandBase = 4000;
    fx.scores.outcome = Submission::NotAccepted;
    fx.dialogs.answers = {Answer::Yes};
    fx.random.bounds.clear();

    game.judgeClick(1);

    EXPECT_EQ(
        fx.scores.submissions, (std::vector<std::pair<std::int32_t, std::string>>{{120, "Anna"}}));
    EXPECT_EQ(fx.lastTask.clears, 1);
    const GameState &s = game.state();
    EXPECT_EQ(s.points, 0);
    EXPECT_EQ(s.lives, 6);
    EXPECT_EQ(s.countdownSeconds, 15);
    EXPECT_EQ(s.taskNumber, 1);
    EXPECT_EQ(s.operandBase, 4000);
    EXPECT_FALSE(s.finished);
    // The buttons went dead for the question; the new game's build brings them back.
    const auto dead =
        std::find(fx.journal.entries.begin(), fx.journal.entries.end(), "view.disableAnswers");
    ASSERT_NE(dead, fx.journal.entries.end());
    EXPECT_LT(dead,
        std::find(fx.journal.entries.begin(), fx.journal.entries.end(), "scores.submit 120 Anna"));
    EXPECT_EQ(std::find(dead + 1, fx.journal.entries.end(), "view.disableAnswers"),
        fx.journal.entries.end());
    EXPECT_EQ(fx.journal.entries.back(), "view.build");
    EXPECT_TRUE(s.countdownRunning);
    EXPECT_EQ(s.remainingSeconds, 15);
    const GameWindowContent &w = fx.view.builds.back();
    EXPECT_EQ(w.taskNumber, 1);
    EXPECT_EQ(w.lives, 6);
    EXPECT_EQ(w.points, 0);
    EXPECT_EQ(w.lastTaskText, "");
    // Both tasks drew their operands from the base already reached.
    EXPECT_EQ(std::count(fx.random.bounds.begin(), fx.random.bounds.end(), 4100), 4);
}

// After a new game the first two windows find no last task; the third shows the second's.
TEST_F(GameTest, NewGameShowsNoLastTaskForTwoTasks)
{
    startOn("easy");
    drawAll(0);
    fx.lastTask.content = "old";
    game.startNewGame();
    game.judgeClick(0);
    drawAll(1);
    game.judgeClick(0);
    ASSERT_EQ(fx.view.builds.size(), 3u);
    EXPECT_EQ(fx.view.builds[0].lastTaskText, "");
    EXPECT_EQ(fx.view.builds[1].lastTaskText, "");
    EXPECT_EQ(fx.view.builds[2].lastTaskText, "0 + 0 = 0");
    EXPECT_EQ(fx.lastTask.content, "1 - 1 = 0");
}

// No (or a question that could not be asked) shows the highscore window once; the finished
// game then takes no answers, counts no seconds and submits nothing more.
TEST(GameOver, NoFinishesTheGame)
{
    for (const Answer answer : {Answer::No, Answer::Failed}) {
        SCOPED_TRACE(static_cast<int>(answer));
        fakes::FakeGamePorts ports;
        Game g(ports.ports());
        g.start("easy", "Anna");
        arrange(g).lives = 0;
        ports.random.setFallback(0);
        ports.dialogs.defaultAnswer = answer;
        g.newTask();
        g.judgeClick(1);
        EXPECT_EQ(ports.highscore.shows, 1);
        EXPECT_EQ(ports.journal.entries.back(), "highscore.show");
        EXPECT_EQ(
            std::count(
                ports.journal.entries.begin(), ports.journal.entries.end(), "view.disableAnswers"),
            1);
        EXPECT_TRUE(g.state().finished);

        const std::size_t calls = ports.journal.entries.size();
        g.judgeClick(0);
        g.judgeClick(1);
        for (int step = 0; step < 100; ++step) {
            ports.clock.advance(1000);
            g.countdownStep();
        }
        EXPECT_EQ(ports.journal.entries.size(), calls);
        EXPECT_EQ(ports.scores.submissions.size(), 1u);
        EXPECT_EQ(g.state().lives, -1);
        EXPECT_EQ(g.state().points, 0);
    }
}

// Levels give their lives and countdown; an unknown level plays as medium.
TEST(Profiles, ApplyByLevel)
{
    struct Row {
        const char *key;
        std::int32_t lives;
        std::int32_t seconds;
    };
    for (const Row r : {Row{"easy", 10, 20},
             Row{"medium", 8, 18},
             Row{"hard", 6, 15},
             Row{"insame", 4, 12},
             Row{"", 8, 18},
             Row{"Easy", 8, 18}}) {
        SCOPED_TRACE(r.key);
        fakes::FakeGamePorts ports;
        Game g(ports.ports());
        g.start(r.key, "Anna");
        EXPECT_EQ(g.state().lives, r.lives);
        EXPECT_EQ(g.state().countdownSeconds, r.seconds);
        EXPECT_EQ(g.state().difficultyKey, r.key);
    }
    EXPECT_EQ(findProfile("Easy"), nullptr);
    EXPECT_EQ(&playedProfile("nonsense"), findProfile("medium"));
}

// The identifier check sees every id of a level row, each info text line included, against
// the other rows and the fixed windows, controls and menus.
TEST(LevelIdentifiers, ASharedIdentifierIsCaught)
{
    using Levels = std::array<Level, std::size(kLevels)>;
    struct Case {
        const char *name;
        void (*change)(Levels &);
        bool distinct;
    };
    const std::vector<Case> cases{
        {"the levels as they are", [](Levels &) {}, true},
        {"the fourth text line on another level's start button",
            [](Levels &l) {
                l[0].infoWindow.firstLine = l[1].infoWindow.startButton - (kInfoWindowLines - 1);
            },
            false},
        {"text lines over the last answer buttons",
            [](Levels &l) {
                l[2].infoWindow.firstLine = id::kLastAnswerButton - 1;
            },
            false},
        {"two levels' text lines overlap",
            [](Levels &l) {
                l[2].infoWindow.firstLine = l[3].infoWindow.firstLine + 2;
            },
            false},
        {"a choose item named like the game's menu bar",
            [](Levels &l) {
                l[1].menu.chooseItem = id::kGameMenu;
            },
            false},
        {"an info window numbered like the highscore window",
            [](Levels &l) {
                l[3].infoWindow.window = id::kHighscoreWindow;
            },
            false},
        {"two levels with one key",
            [](Levels &l) {
                l[1].key = l[0].key;
            },
            false},
    };
    for (const Case &c : cases) {
        Levels levels;
        std::ranges::copy(kLevels, levels.begin());
        c.change(levels);
        EXPECT_EQ(identifiersDistinct(levels), c.distinct) << c.name;
    }
}

} // namespace
} // namespace talo::testing
