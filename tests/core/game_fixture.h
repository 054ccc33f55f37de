#pragma once
// A game wired to recording fakes, and scripts for the draws of one task.

#include "core/game.h"
#include "support/fakes.h"
#include "support/game_access.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace talo::testing
{

// Upper ends of the slot offsets, slot 11 left out (it depends on m).
inline constexpr std::array<std::int32_t, kSlotCount> kOffsetSpans = {
    800, 900, 800, 100, 700, 600, 500, 200, 300, 500, 600, -1, 400, 500, 1000};

// Distinct offsets with 0 in slot 0: no de-duplication raise and no placement draw.
inline constexpr Slots kPlainOffsets = {
    0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140};
inline constexpr std::int32_t kPlainM = 22; // slot 11 then draws R(111)

inline void scriptOffsets(fakes::ScriptedRandom &random, const Slots &offsets, std::int32_t m)
{
    for (int i = 0; i < kSlotCount; ++i) {
        if (i == 11) {
            random.expect(200, m);
            random.expect(5 * m + 1, offsets[i]);
        } else {
            random.expect(kOffsetSpans[i], offsets[i]);
        }
    }
}

class GameTest : public ::testing::Test
{
protected:
    // A game on the given level as the start-up leaves it: profile applied, task 1, no task yet.
    void startOn(const std::string &key)
    {
        fx.settings.values["Schwierigkeit"] = key;
        game.start(key, "Anna");
    }
    // Every draw gives min(value, n); value 0 yields 0 + 0 = 0 in slots 0 and 14.
    void drawAll(std::int32_t value) { fx.random.setFallback(value); }

    fakes::FakeGamePorts fx;
    Game game{fx.ports()};
};

} // namespace talo::testing
