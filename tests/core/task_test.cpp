#include "core/game.h"
#include "core/system_ports.h"
#include "game_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace talo::testing
{
namespace
{

using Draws = std::vector<std::pair<std::int32_t, std::int32_t>>; // upper end, value

struct OperandCase {
    const char *name;
    const char *storedKey; // what the settings file holds; the game was on "easy" before
    std::int32_t operandBase;
    Draws draws; // first operands, operator and any fresh draws, in order
    const char *taskText;
    const char *solutionText;
    std::int32_t result;
};

// Operands and operator come in a fixed order of draws per level and operator; the scripted
// random source fails on the first draw whose upper end differs.
TEST_F(GameTest, OperandDrawsFollowTheLevelAndOperator)
{
    const std::vector<OperandCase> cases = {
        {"easy plus", "easy", 0, {{5, 3}, {5, 4}, {1, 0}}, "3+4", "3 + 4 = 7", 7},
        {"easy minus", "easy", 0, {{5, 2}, {5, 5}, {1, 1}}, "2-5", "2 - 5 = -3", -3},
        {"medium plus grown",
            "medium",
            300,
            {{350, 300}, {350, 20}, {2, 0}},
            "300+20",
            "300 + 20 = 320",
            320},
        {"medium times draws fresh",
            "medium",
            300,
            {{350, 1}, {350, 2}, {2, 2}, {350, 6}, {350, 7}},
            "6*7",
            "6 * 7 = 42",
            42},
        {"hard times keeps the first operands",
            "hard",
            0,
            {{100, 9}, {100, 8}, {3, 2}},
            "9*8",
            "9 * 8 = 72",
            72},
        {"hard divided drops the remainder",
            "hard",
            0,
            {{100, 1}, {100, 1}, {3, 3}, {5000, 100}, {100, 7}},
            "100/7",
            "100 / 7 = 14",
            14},
        {"a divisor of 0 is drawn again",
            "hard",
            0,
            {{100, 1}, {100, 1}, {3, 3}, {5000, 9}, {100, 0}, {100, 0}, {100, 4}},
            "9/4",
            "9 / 4 = 2",
            2},
        {"insame times draws fresh with two spans",
            "insame",
            1000,
            {{1200, 5}, {1200, 6}, {3, 2}, {1500, 1500}, {1200, 1200}},
            "1500*1200",
            "1500 * 1200 = 1800000",
            1800000},
        {"insame divided",
            "insame",
            0,
            {{200, 0}, {200, 0}, {3, 3}, {5000, 5000}, {200, 3}},
            "5000/3",
            "5000 / 3 = 1666",
            1666},
        {"an unknown level plays medium",
            "bogus",
            0,
            {{50, 12}, {50, 30}, {2, 1}},
            "12-30",
            "12 - 30 = -18",
            -18},
    };
    for (const OperandCase &c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeGamePorts ports;
        Game g(ports.ports());
        arrange(g).difficultyKey = "easy";
        arrange(g).operandBase = c.operandBase;
        ports.settings.values["Schwierigkeit"] = c.storedKey;
        for (const auto &[bound, value] : c.draws)
            ports.random.expect(bound, value);
        scriptOffsets(ports.random, kPlainOffsets, kPlainM);

        g.newTask();

        EXPECT_EQ(ports.random.unused(), 0u);
        EXPECT_EQ(ports.settings.difficultyDefaults, std::vector<std::string>{"easy"});
        EXPECT_EQ(g.state().difficultyKey, c.storedKey);
        EXPECT_EQ(g.state().correctResult, c.result);
        EXPECT_EQ(g.state().solutionText, c.solutionText);
        ASSERT_EQ(ports.view.builds.size(), 1u);
        EXPECT_EQ(ports.view.builds[0].taskText, c.taskText);
        EXPECT_EQ(ports.view.builds[0].difficultyKey, c.storedKey);
        for (int i = 0; i < kSlotCount; ++i)
            EXPECT_EQ(g.state().slots[i], c.result + kPlainOffsets[i]) << "slot " << i;
        EXPECT_EQ(g.state().slotOffsets, kPlainOffsets);
    }
}

// When the settings file cannot be read the level stays what it was.
TEST_F(GameTest, UnreadableSettingsKeepTheLevel)
{
    arrange(game).difficultyKey = "hard";
    fx.settings.unreadable = true;
    fx.random.expect(100, 1).expect(100, 1).expect(3, 0);
    scriptOffsets(fx.random, kPlainOffsets, kPlainM);
    game.newTask();
    EXPECT_EQ(game.state().difficultyKey, "hard");
    EXPECT_EQ(fx.random.unused(), 0u);
}

// Slot 11's upper end is 5 * m + 1 with m drawn just before it.
TEST_F(GameTest, SlotElevenDependsOnM)
{
    for (const auto &[m, offset] : {std::pair{0, 1}, std::pair{200, 1001}}) {
        SCOPED_TRACE(m);
        fakes::FakeGamePorts ports;
        Game g(ports.ports());
        arrange(g).difficultyKey = "easy";
        ports.random.expect(5, 0).expect(5, 0).expect(1, 0);
        Slots offsets = kPlainOffsets;
        offsets[11] = offset;
        scriptOffsets(ports.random, offsets, m);
        g.newTask();
        EXPECT_EQ(ports.random.unused(), 0u);
        EXPECT_EQ(g.state().slots[11], offset);
    }
}

struct SlotCase {
    const char *name;
    Slots offsets;
    std::int32_t m;
    std::optional<std::int32_t> placement; // the R(14) draw, when one is made
    Slots expected; // relative to the correct result
};

// De-duplication compares with the values as they stand, raises included; the correct result
// then goes to a drawn slot unless slot 0 alone holds it.
TEST_F(GameTest, DeduplicationAndPlacement)
{
    const std::vector<SlotCase> cases = {
        {"two equal slots: the first is raised",
            {0, 10, 20, 30, 40, 50, 60, 30, 80, 90, 100, 110, 120, 130, 140},
            kPlainM,
            std::nullopt,
            {0, 10, 20, 31, 40, 50, 60, 30, 80, 90, 100, 110, 120, 130, 140}},
        {"all equal: a staircase, the result only in slot 14, then placed",
            {},
            0,
            5,
            {14, 13, 12, 11, 10, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"slot 0 shares the result: it is raised and the result is placed again",
            {0, 10, 20, 30, 0, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140},
            kPlainM,
            0,
            {0, 10, 20, 30, 0, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140}},
        {"no offset of 0: the result is placed",
            {5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140},
            kPlainM,
            9,
            {5, 10, 20, 30, 40, 50, 60, 70, 80, 0, 100, 110, 120, 130, 140}},
        {"a raise that meets a later slot moves that one on",
            {0, 10, 20, 30, 40, 40, 41, 70, 80, 90, 100, 110, 120, 130, 140},
            kPlainM,
            std::nullopt,
            {0, 10, 20, 30, 41, 40, 42, 70, 80, 90, 100, 110, 120, 130, 140}},
    };
    for (const SlotCase &c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeGamePorts ports;
        Game g(ports.ports());
        arrange(g).difficultyKey = "easy";
        ports.random.expect(5, 4).expect(5, 3).expect(1, 0);
        scriptOffsets(ports.random, c.offsets, c.m);
        if (c.placement)
            ports.random.expect(14, *c.placement);
        g.newTask();
        EXPECT_EQ(ports.random.unused(), 0u);
        for (int i = 0; i < kSlotCount; ++i)
            EXPECT_EQ(g.state().slots[i], 7 + c.expected[i]) << "slot " << i;
        EXPECT_EQ(ports.view.builds.at(0).slots, g.state().slots);
    }
}

// The window gets the state as it stands, the last task's first line and the sound setting,
// and the countdown starts after the build, even across the wrap of the tick count.
TEST_F(GameTest, BuildsTheWindowThenStartsTheCountdown)
{
    startOn("medium");
    arrange(game).points = 35;
    arrange(game).lives = 7;
    arrange(game).taskNumber = 4;
    fx.lastTask.content = "3 + 4 = 7\nsecond line";
    fx.settings.values["sound"] = "aus";
    fx.clock.now = 0xFFFFFF00u;
    drawAll(0);

    game.newTask();

    ASSERT_EQ(fx.view.builds.size(), 1u);
    const GameWindowContent &w = fx.view.builds[0];
    EXPECT_EQ(w.taskNumber, 4);
    EXPECT_EQ(w.taskText, "0+0");
    EXPECT_EQ(w.points, 35);
    EXPECT_EQ(w.lives, 7);
    EXPECT_EQ(w.countdownSeconds, 18);
    EXPECT_EQ(w.difficultyKey, "medium");
    EXPECT_EQ(w.lastTaskText, "3 + 4 = 7");
    EXPECT_EQ(w.soundSetting, "aus");
    EXPECT_EQ(fx.journal.entries.back(), "view.build");
    EXPECT_TRUE(game.state().countdownRunning);
    EXPECT_EQ(game.state().remainingSeconds, 18);
    EXPECT_EQ(game.state().nextTickMs, 0xFFFFFF00u + 1000u);
}

// However far the operand base has grown, every result and slot stays inside 32 bits, no slot
// is below the result and none lies further above it than the levels' limits allow for.
TEST(TaskLimits, LargestDrawsStayInRange)
{
    for (const char *key : {"easy", "medium", "hard", "insame"}) {
        const Profile &p = *findProfile(key);
        for (std::int32_t op = 0; op < p.operatorChoices; ++op) {
            SCOPED_TRACE(std::string(key) + " operator " + std::to_string(op));
            fakes::FakeGamePorts ports;
            Game g(ports.ports());
            arrange(g).difficultyKey = key;
            arrange(g).operandBase = std::numeric_limits<std::int32_t>::max();
            const std::int32_t top = p.operandBaseLimit + p.plusMinusSpan;
            ports.random.expect(top, top).expect(top, top).expect(p.operatorChoices - 1, op);
            ports.random.setFallback(std::numeric_limits<std::int32_t>::max());
            g.newTask();
            const GameState &s = g.state();
            EXPECT_GE(s.correctResult, 0);
            for (std::int32_t slot : s.slots) {
                EXPECT_GE(slot, s.correctResult);
                EXPECT_LE(std::int64_t{slot} - s.correctResult, kLargestSlotRise);
            }
            EXPECT_NE(std::find(s.slots.begin(), s.slots.end(), s.correctResult), s.slots.end());
        }
    }
}

// Many tasks with a real random source: the result is always offered and nothing lies below it.
TEST(TaskLimits, RandomTasksAlwaysOfferTheResult)
{
    fakes::FakeClock clock;
    clock.now = 12345;
    ClockSeededRandom random(clock);
    for (const char *key : {"easy", "medium", "hard", "insame"}) {
        SCOPED_TRACE(key);
        fakes::FakeGamePorts ports;
        Game g(ports.ports(random));
        arrange(g).difficultyKey = key;
        for (int task = 0; task < 300; ++task) {
            arrange(g).operandBase = random.draw(findProfile(key)->operandBaseLimit);
            g.newTask();
            const GameState &s = g.state();
            ASSERT_NE(std::find(s.slots.begin(), s.slots.end(), s.correctResult), s.slots.end());
            ASSERT_TRUE(std::ranges::all_of(s.slots, [&](std::int32_t v) {
                return v >= s.correctResult && v - s.correctResult <= kLargestSlotRise;
            }));
        }
    }
}

} // namespace
} // namespace talo::testing
