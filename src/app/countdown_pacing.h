#pragma once
// Ends a main-loop wait when the next countdown second falls due, so the timer field changes on
// time instead of up to one whole wait late.

#include "core/game.h"
#include "core/ports.h"

namespace talo
{

class CountdownPacedWait final : public EventWait
{
public:
    CountdownPacedWait(EventWait &inner, const GameState &state, Clock &clock)
        : inner_(inner)
        , state_(state)
        , clock_(clock)
    {
    }

    // Never longer than asked; shorter when the countdown steps earlier.
    std::optional<Event> wait(int timeoutMs) override;

private:
    EventWait &inner_;
    const GameState &state_;
    Clock &clock_;
};

} // namespace talo
