#include "ui/event_queue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimerEvent>

namespace talo::ui
{

void EventQueue::post(Event event)
{
    // The waiting loop looks at the queue each time the dispatcher returns, and the event
    // that led here is being handled by that dispatcher, so no wake-up is needed.
    if (stamp_)
        event.onTask = stamp_();
    events_.push_back(event);
}

std::optional<Event> EventQueue::wait(int timeoutMs)
{
    // The game runs its own loop, so nothing else ever reaches the deferred deletes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (events_.empty() && timeoutMs != 0) {
        const bool nested = waiting_;
        const QDeadlineTimer outerDeadline = deadline_;
        waiting_ = true;
        timedOut_ = false;
        if (timeoutMs > 0) {
            deadline_ = QDeadlineTimer(timeoutMs, Qt::PreciseTimer);
            timer_.start(timeoutMs, Qt::PreciseTimer, this);
        } else {
            deadline_ = QDeadlineTimer(QDeadlineTimer::Forever);
            timer_.stop();
        }
        while (events_.empty() && !timedOut_)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        timer_.stop();
        // A wait nested in another hands the rest of the outer wait back.
        waiting_ = nested;
        deadline_ = outerDeadline;
        timedOut_ = nested && deadline_.hasExpired();
        if (nested && !timedOut_ && !deadline_.isForever())
            timer_.start(static_cast<int>(deadline_.remainingTime()), Qt::PreciseTimer, this);
    } else if (events_.empty()) {
        QCoreApplication::processEvents();
    }

    if (events_.empty())
        return std::nullopt;
    const Event event = events_.front();
    events_.pop_front();
    return event;
}

void EventQueue::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != timer_.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    timer_.stop();
    timedOut_ = true;
}

} // namespace talo::ui
