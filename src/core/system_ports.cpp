/*
 * Cuts the steady clock to a wrapping 32-bit tick count and seeds one Mersenne Twister from such a
 * count.
 */
#include "core/system_ports.h"

#include <chrono>

namespace talo
{

std::uint32_t SteadyClock::nowMs()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

std::int32_t ClockSeededRandom::draw(std::int32_t n)
{
    // Seeding precedes the range check, so even a draw with n = 0 fixes the seed.
    if (!engine_)
        engine_.emplace(clock_.nowMs());
    if (n <= 0)
        return 0;
    return std::uniform_int_distribution<std::int32_t>(0, n)(*engine_);
}

} // namespace talo
