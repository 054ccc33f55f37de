#include "app/countdown_pacing.h"

#include <cstdint>
#include <limits>

namespace talo
{

std::optional<Event> CountdownPacedWait::wait(int timeoutMs)
{
    if (timeoutMs <= 0)
        return inner_.wait(timeoutMs);
    const std::optional<std::uint32_t> due = nextDue_();
    if (!due)
        return inner_.wait(-1);
    // The countdown steps once the clock has passed the due millisecond, hence the +1; the
    // signed distance stays right across the wrap of the tick count.
    const std::int64_t untilStep =
        static_cast<std::int64_t>(static_cast<std::int32_t>(*due - clock_.nowMs())) + 1;
    if (untilStep <= 0)
        return inner_.wait(timeoutMs);
    constexpr std::int64_t kLongest = std::numeric_limits<int>::max();
    return inner_.wait(static_cast<int>(untilStep < kLongest ? untilStep : kLongest));
}

} // namespace talo
