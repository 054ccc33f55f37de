#pragma once
// Runs a blocking call on a worker thread while the game thread goes on handling the window
// system (repaints, window-manager pings, the accessibility bus). Widgets only queue
// {kind, id} for the main loop, so the player's clicks and keys wait there and run in their
// order once the call has ended: the game's rules do not change.

#include "core/blocking_call.h"

namespace talo::ui
{

class PumpingCallRunner final : public BlockingCallRunner
{
public:
    void run(const std::function<void()> &call) override;
};

} // namespace talo::ui
