#include "app/countdown_pacing.h"

#include "core/game.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <vector>

namespace talo
{
namespace
{

// The wait handed on: until the millisecond after the next second falls due, the asked wait
// when a second is overdue, and no limit when no countdown runs.
TEST(CountdownPacedWait, WaitsUntilTheNextStep)
{
    struct Case {
        bool running;
        std::uint32_t nextTick;
        std::uint32_t now;
        int asked;
        int passed;
    };
    const std::vector<Case> cases = {
        {false, 1000, 990, 50, -1},
        {true, 1000, 0, 50, 1001},
        {true, 1000, 951, 50, 50},
        {true, 1000, 980, 50, 21},
        {true, 1000, 1000, 50, 1},
        {true, 1000, 1001, 50, 50}, // overdue: one second per pass, with the loop's wait
        {true, 1000, 5000, 50, 50},
        {true, 1000, 980, 0, 0},
        {false, 1000, 980, 0, 0},
        {true, 5, 0xFFFFFFF0u, 50, 22}, // across the wrap of the tick count
    };
    for (const Case &c : cases) {
        fakes::FakeEventWait inner;
        fakes::FakeClock clock;
        clock.now = c.now;
        CountdownPacedWait paced(
            inner,
            [&c]() -> std::optional<std::uint32_t> {
                if (!c.running)
                    return std::nullopt;
                return c.nextTick;
            },
            clock);
        paced.wait(c.asked);
        EXPECT_EQ(inner.timeouts, std::vector<int>{c.passed}) << c.nextTick << " " << c.now;
    }
}

// Driven like the main loop (a wait, then a countdown step) on a clock that moves by each wait,
// every second shows one millisecond after it falls due, not up to a whole wait later.
TEST(CountdownPacedWait, SecondsShowOnTime)
{
    fakes::FakeGamePorts fx;
    fx.random.setFallback(0);
    Game game(fx.ports());
    game.start("medium", "Anna");
    fx.clock.now = 7; // off the 50 ms grid
    game.newTask();
    const std::uint32_t start = fx.clock.now;

    fakes::FakeEventWait inner;
    inner.onWait = [&] {
        fx.clock.advance(static_cast<std::uint32_t>(inner.timeouts.back()));
    };
    CountdownPacedWait paced(
        inner,
        [&game] {
            return game.countdownDue();
        },
        fx.clock);
    std::vector<std::uint32_t> shownAt;
    while (shownAt.size() < 5) {
        paced.wait(50);
        game.countdownStep();
        if (fx.view.countdowns.size() > shownAt.size())
            shownAt.push_back(fx.clock.now - start);
    }
    EXPECT_EQ(shownAt, (std::vector<std::uint32_t>{1001, 2001, 3001, 4001, 5001}));
    EXPECT_EQ(fx.view.countdowns.back(), 13);
}

} // namespace
} // namespace talo
