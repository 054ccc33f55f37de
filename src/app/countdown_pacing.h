#pragma once
// Lets a main-loop wait last until something is due: an event, or the next countdown second.
// A pass that ends with neither changes nothing on screen, so the loop sleeps through them.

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

    // Until the millisecond after the next second falls due, or until an event when no
    // countdown runs. Seconds already overdue (the loop was held) keep the asked wait, so
    // they are caught up one per pass with that wait between them.
    std::optional<Event> wait(int timeoutMs) override;

private:
    EventWait &inner_;
    const GameState &state_;
    Clock &clock_;
};

} // namespace talo
