#pragma once
// SIGTERM and SIGINT (a logout, Ctrl+C) end the game like closing its window.

#include "core/ports.h"

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace talo
{

namespace ui
{
class EventQueue;
}

// Knows whether the main loop is the one waiting, so a signal can end the game through the
// normal shutdown there, and at once while a dialog holds the loop.
class SignalAwareEvents final : public EventWait
{
public:
    explicit SignalAwareEvents(ui::EventQueue &inner);
    std::optional<Event> wait(int timeoutMs) override;
    // True when the loop ends by itself; false when a dialog holds it.
    bool requestTermination();

private:
    ui::EventQueue &inner_;
    bool waiting_ = false;
    bool terminationRequested_ = false;
};

// Catches the signals through a self-pipe, so that the Qt loop, not the handler, acts on them:
// the loop is asked to end, or `exitNow` runs when a dialog holds it. Without a pipe the
// signals keep their default action.
class TerminationSignals
{
public:
    TerminationSignals(SignalAwareEvents &events, std::function<void()> exitNow);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace talo
