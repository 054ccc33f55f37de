#pragma once
// The one place the game waits: widgets only append {kind, id} here, the main loop takes them.

#include "core/ports.h"

#include <deque>

class QEventLoop;

namespace talo::ui
{

class EventQueue final : public EventWait
{
public:
    EventQueue() = default;
    EventQueue(const EventQueue &) = delete;
    EventQueue &operator=(const EventQueue &) = delete;

    // Called by the widgets; ends a running wait.
    void post(Event event);
    std::optional<Event> wait(int timeoutMs) override;

    bool empty() const { return events_.empty(); }
    void clear() { events_.clear(); }

private:
    std::deque<Event> events_;
    QEventLoop *waiting_ = nullptr;
};

} // namespace talo::ui
