#include "ui/pumping_call_runner.h"

#include <QEventLoop>
#include <QMetaObject>

#include <exception>
#include <thread>

namespace talo::ui
{

void PumpingCallRunner::run(const std::function<void()> &call)
{
    QEventLoop loop;
    std::exception_ptr failure;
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
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace talo::ui
