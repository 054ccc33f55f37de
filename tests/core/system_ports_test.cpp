/*
 * Pins down the run-time random source and clock: a fake clock fixes the seed, so draw sequences
 * can be compared exactly, while the real clock is checked by bracketing its reading between two
 * direct ones.
 */
#include "core/system_ports.h"
#include "support/fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

namespace talo
{
namespace
{

// The generator is seeded from the clock once, at its first draw.
TEST(ClockSeededRandom, SeedsOnceFromTheClockAtFirstUse)
{
    fakes::FakeClock clock;
    clock.now = 777;
    ClockSeededRandom random(clock);
    EXPECT_EQ(clock.reads, 0);
    std::vector<std::int32_t> first;
    for (int i = 0; i < 50; ++i)
        first.push_back(random.draw(1000));
    EXPECT_EQ(clock.reads, 1);

    // The fake clock still stands at 777, so a second generator must repeat the sequence.
    ClockSeededRandom same(clock);
    std::vector<std::int32_t> again;
    for (int i = 0; i < 50; ++i)
        again.push_back(same.draw(1000));
    EXPECT_EQ(again, first);

    clock.now = 778;
    ClockSeededRandom later(clock);
    std::vector<std::int32_t> other;
    for (int i = 0; i < 50; ++i)
        other.push_back(later.draw(1000));
    EXPECT_NE(other, first);
}

// R(n) gives every whole number from 0 to n and nothing else.
TEST(ClockSeededRandom, CoversZeroToNInclusive)
{
    fakes::FakeClock clock;
    ClockSeededRandom random(clock);
    for (const std::int32_t n : {0, 1, 14}) {
        std::set<std::int32_t> seen;
        for (int i = 0; i < 2000; ++i) {
            const std::int32_t v = random.draw(n);
            ASSERT_GE(v, 0);
            ASSERT_LE(v, n);
            seen.insert(v);
        }
        // The asserts above keep values within 0 to n, so n + 1 distinct ones mean none was
        // missed; for 14 that is 15 values.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(n + 1)) << n;
    }
    // A negative upper end yields 0.
    EXPECT_EQ(random.draw(-5), 0);
}

// Milliseconds of the steady clock, cut to 32 bits.
TEST(SteadyClock, CountsMilliseconds)
{
    SteadyClock clock;
    const auto ms = [] {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    const std::uint32_t before = ms();
    const std::uint32_t now = clock.nowMs();
    const std::uint32_t after = ms();
    // Unsigned differences survive the 32-bit wrap: before 0xFFFFFFFE, now 1 and after 2 give 3 <=
    // 4, where comparing the raw values would fail.
    EXPECT_LE(now - before, after - before);
}

} // namespace
} // namespace talo
