// Work the player cannot see yet (the audio module's start) waits for the first window's paint.
#include "ui/application.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>

namespace
{

using namespace std::chrono_literals;

class CountingWindow final : public QWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

TEST(AfterFirstPaint, RunsOnceAfterTheFirstWindowHasPainted)
{
    CountingWindow window;
    window.resize(120, 80);
    int runs = 0;
    int paintsBefore = -1;
    // The work is asked for before the window is shown, as the game asks for its audio.
    talo::ui::afterFirstPaint(
        [&] {
            ++runs;
            paintsBefore = window.paints;
        },
        300ms);
    window.show();
    EXPECT_TRUE(QTest::qWaitFor(
        [&runs] {
            return runs > 0;
        },
        5000));
    EXPECT_GE(paintsBefore, 1) << "the work ran before the window was painted";
    QTest::qWait(400); // past the latest start: still once
    EXPECT_EQ(runs, 1);
}

TEST(AfterFirstPaint, RunsOnceWithoutAnyPaint)
{
    int runs = 0;
    talo::ui::afterFirstPaint(
        [&runs] {
            ++runs;
        },
        20ms);
    EXPECT_TRUE(QTest::qWaitFor(
        [&runs] {
            return runs > 0;
        },
        5000));
    QTest::qWait(100);
    EXPECT_EQ(runs, 1);
}

} // namespace
