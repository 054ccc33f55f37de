#include "ui/event_queue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

namespace talo::ui
{

void EventQueue::post(Event event)
{
    events_.push_back(event);
    if (waiting_)
        waiting_->quit();
}

std::optional<Event> EventQueue::wait(int timeoutMs)
{
    // The game runs its own loop, so nothing else ever reaches the deferred deletes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (events_.empty() && timeoutMs > 0) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeoutMs);
        QEventLoop *const outer = waiting_;
        waiting_ = &loop;
        loop.exec();
        waiting_ = outer;
    } else if (events_.empty()) {
        QCoreApplication::processEvents();
    }

    if (events_.empty())
        return std::nullopt;
    const Event event = events_.front();
    events_.pop_front();
    return event;
}

} // namespace talo::ui
