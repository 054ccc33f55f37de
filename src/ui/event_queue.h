#pragma once
// The one place the game waits: widgets only append {kind, id} here, the main loop takes them.

#include "core/ports.h"

#include <QBasicTimer>
#include <QDeadlineTimer>
#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

namespace talo::ui
{

class EventQueue final : public QObject, public EventWait
{
public:
    EventQueue() = default;
    EventQueue(const EventQueue &) = delete;
    EventQueue &operator=(const EventQueue &) = delete;

    // Called by the widgets; ends a running wait. The event is stamped with the task on
    // screen, as the stamp source tells it.
    void post(Event event);
    void setTaskStamp(std::function<std::uint64_t()> stamp) { stamp_ = std::move(stamp); }
    // A negative time-out waits until an event arrives.
    std::optional<Event> wait(int timeoutMs) override;

    bool empty() const { return events_.empty(); }
    void clear() { events_.clear(); }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    std::deque<Event> events_;
    std::function<std::uint64_t()> stamp_;
    // One timer for every wait: building a loop and a timer object per wait would cost more
    // than the wait itself.
    QBasicTimer timer_;
    QDeadlineTimer deadline_;
    bool waiting_ = false;
    bool timedOut_ = false;
};

} // namespace talo::ui
