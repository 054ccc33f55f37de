#include "ui/pumping_call_runner.h"

#include "ui/event_queue.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

namespace talo::ui
{
namespace
{

class CountingButton final : public QPushButton
{
public:
    std::atomic<int> paints{0};

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPushButton::paintEvent(event);
        ++paints;
    }
};

// Waits on the worker until `done` holds, at most 30 s (a loaded machine); false when it never
// did.
template <typename Done>
bool waitOnWorker(Done done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// While a request waits, the windows repaint and take the player's clicks, but the clicks
// only queue: the loop runs them in their order once the request has ended.
TEST(PumpingCallRunner, WindowsLiveOnWhileTheCallWaitsAndClicksWaitInTheQueue)
{
    EventQueue queue;
    CountingButton first;
    QPushButton second;
    QObject::connect(&first, &QPushButton::clicked, [&queue] {
        queue.post({EventKind::Control, 24});
    });
    QObject::connect(&second, &QPushButton::clicked, [&queue] {
        queue.post({EventKind::Control, 25});
    });
    first.show();
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    QCoreApplication::processEvents();

    std::atomic<bool> clicked{false};
    QTimer::singleShot(20, [&] {
        first.update();
        QTest::mouseClick(&first, Qt::LeftButton);
        QTest::mouseClick(&second, Qt::LeftButton);
        clicked = true;
    });
    const int paintsBefore = first.paints;
    bool repainted = false;
    bool sawClicks = false;
    PumpingCallRunner runner;
    runner.run([&] {
        repainted = waitOnWorker([&] {
            return first.paints > paintsBefore;
        });
        sawClicks = waitOnWorker([&] {
            return clicked.load();
        });
    });
    EXPECT_TRUE(repainted);
    EXPECT_TRUE(sawClicks);
    EXPECT_EQ(queue.wait(0), (Event{EventKind::Control, 24}));
    EXPECT_EQ(queue.wait(0), (Event{EventKind::Control, 25}));
    EXPECT_EQ(queue.wait(0), std::nullopt);
}

TEST(PumpingCallRunner, CallEndingAtOnceOrFailingReturnsToTheCaller)
{
    PumpingCallRunner runner;
    int runs = 0;
    runner.run([&runs] {
        ++runs;
    });
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(runner.run([] {
        throw std::runtime_error("no network");
    }),
        std::runtime_error);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "a failed call leaves no busy pointer";
}

// While a request waits the pointer shows it; with the answer it is the player's again.
TEST(PumpingCallRunner, BusyPointerWhileTheCallWaits)
{
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    std::atomic<bool> looked{false};
    std::optional<Qt::CursorShape> seen;
    // Looked at on the game thread, which pumps the window system while the call waits.
    QTimer::singleShot(10, [&] {
        if (const QCursor *cursor = QGuiApplication::overrideCursor())
            seen = cursor->shape();
        looked = true;
    });
    bool answered = false;
    PumpingCallRunner runner;
    runner.run([&] {
        answered = waitOnWorker([&] {
            return looked.load();
        });
    });
    EXPECT_TRUE(answered);
    EXPECT_EQ(seen, Qt::BusyCursor);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

} // namespace
} // namespace talo::ui
