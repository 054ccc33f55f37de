/*
 * Turns SIGTERM and SIGINT into a close event for the main loop. The handler writes a byte to a
 * pipe; the Qt notifier drains it and calls requestTermination(), which posts the event if wait()
 * is running. Otherwise exitNow runs. The pipe is shared by the whole process.
 */
#include "app/termination.h"

#include "core/identifiers.h"
#include "ui/event_queue.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace talo
{
namespace
{

int signalPipe[2] = {-1, -1};

void forwardSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

} // namespace

SignalAwareEvents::SignalAwareEvents(ui::EventQueue &inner)
    : inner_(inner)
{
}

std::optional<Event> SignalAwareEvents::wait(int timeoutMs)
{
    // The request stays set, so every later wait returns the close at once.
    if (terminationRequested_)
        return Event{EventKind::Close, id::kGameWindow};
    waiting_ = true;
    std::optional<Event> event = inner_.wait(timeoutMs);
    waiting_ = false;
    return event;
}

bool SignalAwareEvents::requestTermination()
{
    terminationRequested_ = true;
    if (waiting_)
        inner_.post({EventKind::Close, id::kGameWindow});
    return waiting_;
}

TerminationSignals::TerminationSignals(SignalAwareEvents &events, std::function<void()> exitNow)
{
    // Non-blocking, so the handler cannot stall on a full pipe and the draining loop stops at an
    // empty one.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(
        notifier_.get(), &QSocketNotifier::activated, [&events, exitNow = std::move(exitNow)] {
            char drained[16];
            while (read(signalPipe[0], drained, sizeof drained) > 0) { }
            if (!events.requestTermination())
                exitNow();
        });
    std::signal(SIGTERM, forwardSignal);
    std::signal(SIGINT, forwardSignal);
}

TerminationSignals::~TerminationSignals() = default;

} // namespace talo
