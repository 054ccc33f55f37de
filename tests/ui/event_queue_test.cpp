#include "ui/event_queue.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

namespace talo::ui
{
namespace
{

// The loop takes events in the order the widgets raised them, one per wait.
TEST(EventQueue, HandsOutQueuedEventsInOrderThenNothing)
{
    EventQueue queue;
    queue.post({EventKind::Control, 31});
    queue.post({EventKind::Menu, 12});
    queue.post({EventKind::Close, 4});
    EXPECT_EQ(queue.wait(50), (Event{EventKind::Control, 31}));
    EXPECT_EQ(queue.wait(0), (Event{EventKind::Menu, 12}));
    EXPECT_EQ(queue.wait(50), (Event{EventKind::Close, 4}));
    EXPECT_EQ(queue.wait(5), std::nullopt);
    EXPECT_EQ(queue.wait(0), std::nullopt);
}

// Each event carries the task that was on screen when it was raised, not when it is taken.
TEST(EventQueue, StampsEachEventWithTheTaskOnScreenWhenItWasRaised)
{
    EventQueue queue;
    std::uint64_t onScreen = 7;
    queue.setTaskStamp([&onScreen] {
        return onScreen;
    });
    queue.post({EventKind::Control, 24});
    onScreen = 8;
    queue.post({EventKind::Control, 25});
    onScreen = 9;
    EXPECT_EQ(queue.wait(0), (Event{EventKind::Control, 24, 7}));
    EXPECT_EQ(queue.wait(0), (Event{EventKind::Control, 25, 8}));
}

// An event raised while the loop waits ends the wait at once, not at the time-out.
TEST(EventQueue, AnEventArrivingDuringTheWaitEndsIt)
{
    EventQueue queue;
    QTimer::singleShot(10, [&queue] {
        queue.post({EventKind::Control, 24});
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(queue.wait(60000), (Event{EventKind::Control, 24}));
    EXPECT_LT(clock.elapsed(), 30000) << "the wait ran into its time-out";
}

// With no time-out the wait lasts until an event, also across a timed wait nested in it (as a
// dialog's network request runs one): the inner one times out, the outer goes on waiting.
TEST(EventQueue, WaitWithoutTimeOutEndsOnlyWithAnEvent)
{
    EventQueue queue;
    std::optional<Event> nested{Event{EventKind::Menu, 1}};
    QTimer::singleShot(5, [&] {
        nested = queue.wait(20);
        QTimer::singleShot(60, [&queue] {
            queue.post({EventKind::Close, 81});
        });
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(queue.wait(-1), (Event{EventKind::Close, 81}));
    EXPECT_GE(clock.elapsed(), 60);
    EXPECT_EQ(nested, std::nullopt);
}

// The game never returns to Qt's own loop, so its waits must run the deferred deletes.
TEST(EventQueue, WaitDeletesObjectsGivenToDeleteLater)
{
    EventQueue queue;
    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();
    queue.wait(1);
    EXPECT_TRUE(doomed.isNull());
}

} // namespace
} // namespace talo::ui
