#include "ui/pumping_call_runner.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>

#include <exception>
#include <thread>

namespace talo::ui
{

namespace
{

// The pointer says the game waits, until the answer or the time-out; the windows go on
// painting meanwhile, so the busy pointer, not the hourglass.
class BusyPointer
{
public:
    BusyPointer() { QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor)); }
    ~BusyPointer() { QGuiApplication::restoreOverrideCursor(); }
    BusyPointer(const BusyPointer &) = delete;
    BusyPointer &operator=(const BusyPointer &) = delete;
};

} // namespace

void PumpingCallRunner::run(const std::function<void()> &call)
{
    QEventLoop loop;
    std::exception_ptr failure;
    {
        const BusyPointer busy;
        // The quit is queued to the loop's thread, so it also lands when the call ends before
        // exec() has begun.
        std::thread worker([&] {
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace talo::ui
