// How long a new task takes to appear: the game window is filled anew for every task.

#include "ui/application.h"
#include "ui/event_queue.h"
#include "ui/game_window.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace
{

talo::GameWindowContent content(int task)
{
    talo::GameWindowContent c;
    c.taskNumber = task;
    c.taskText = "12+7";
    for (int k = 0; k < talo::kSlotCount; ++k)
        c.slots[static_cast<std::size_t>(k)] = task + k - 7;
    c.points = 10 * task;
    c.lives = 8;
    c.countdownSeconds = 18;
    c.difficultyKey = "medium";
    c.lastTaskText = "3 + 4 = 7";
    c.soundSetting = "an";
    return c;
}

// Build plus the events it posts (layout, paint), as the next wait would run them.
void RebuildGameWindow(benchmark::State &state)
{
    talo::ui::EventQueue events;
    talo::ui::GameWindow window(events);
    window.build(content(1));
    QCoreApplication::processEvents();
    int task = 2;
    for (auto _ : state) {
        window.build(content(task++));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    events.clear();
}
BENCHMARK(RebuildGameWindow)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    talo::ui::initApplication(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
