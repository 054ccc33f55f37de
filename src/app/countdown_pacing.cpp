#include "app/countdown_pacing.h"

#include <algorithm>
#include <cstdint>

namespace talo
{

std::optional<Event> CountdownPacedWait::wait(int timeoutMs)
{
    if (state_.countdownRunning && timeoutMs > 0) {
        // The countdown steps once the clock has passed the due millisecond, hence the +1; the
        // signed distance stays right across the wrap of the tick count.
        const auto untilStep =
            static_cast<std::int64_t>(static_cast<std::int32_t>(state_.nextTickMs - clock_.nowMs()))
            + 1;
        timeoutMs = static_cast<int>(std::clamp<std::int64_t>(untilStep, 0, timeoutMs));
    }
    return inner_.wait(timeoutMs);
}

} // namespace talo
