// The floor for the start-up benchmark: a plain Qt Widgets window with a label and nothing
// else, started the same way as the game. BARE_WINDOW_TICK=timer adds a one-second timer that
// does nothing, BARE_WINDOW_TICK=label one that writes a new number into the label: the floors
// for a window that waits with a countdown running.
#include <QApplication>
#include <QLabel>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("1+1"));
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    window.resize(250, 355);
    window.show();

    const QByteArray tick = qgetenv("BARE_WINDOW_TICK");
    QTimer second;
    int left = 1000;
    QObject::connect(&second, &QTimer::timeout, &window, [&window, &tick, &left] {
        if (tick == "label")
            window.setText(QStringLiteral("Timer: %1").arg(--left));
    });
    if (tick == "timer" || tick == "label")
        second.start(1000);
    return QApplication::exec();
}
