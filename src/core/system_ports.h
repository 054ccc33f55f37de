#pragma once
// The real clock and random source the program hands to the game.

#include "core/ports.h"

#include <cstdint>
#include <optional>
#include <random>

namespace talo
{

// Milliseconds of the monotonic clock, cut to 32 bits like a system tick count.
class SteadyClock final : public Clock
{
public:
    std::uint32_t nowMs() override;
};

// One generator for the whole program, seeded from the clock at its first draw.
class ClockSeededRandom final : public Random
{
public:
    explicit ClockSeededRandom(Clock &clock)
        : clock_(clock)
    {
    }
    // 0 for a negative n.
    std::int32_t draw(std::int32_t n) override;

private:
    Clock &clock_;
    std::optional<std::mt19937> engine_;
};

} // namespace talo
