#pragma once
// Lets a main-loop wait last until something is due: an event, or the next countdown second.
// A pass that ends with neither changes nothing on screen, so the loop sleeps through them.

#include "core/ports.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace talo
{

class CountdownPacedWait final : public EventWait
{
public:
    // `nextDue` tells when the next countdown second falls due, or nothing while none runs.
    using NextDue = std::function<std::optional<std::uint32_t>()>;

    CountdownPacedWait(EventWait &inner, NextDue nextDue, Clock &clock)
        : inner_(inner)
        , nextDue_(std::move(nextDue))
        , clock_(clock)
    {
    }

    // Until the millisecond after the next second falls due, or until an event when no
    // countdown runs. Seconds already overdue (the loop was held) keep the asked wait, so
    // they are caught up one per pass with that wait between them.
    std::optional<Event> wait(int timeoutMs) override;

private:
    EventWait &inner_;
    NextDue nextDue_;
    Clock &clock_;
};

} // namespace talo
