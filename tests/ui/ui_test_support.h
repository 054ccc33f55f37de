#pragma once
// Helpers for driving the game's windows under the offscreen platform.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace talo::ui::test
{

// Runs `answer` on the first visible top-level widget named `name` (or on the active modal
// widget when `name` is empty) once it appears; a dialog's exec() may start after the timer.
inline void whenShown(const QString &name, std::function<void(QWidget *)> answer)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, name, answer = std::move(answer)] {
        QWidget *target = nullptr;
        if (name.isEmpty()) {
            target = QApplication::activeModalWidget();
        } else {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->objectName() == name && w->isVisible())
                    target = w;
            }
        }
        if (!target || !target->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        answer(target);
    });
    timer->start();
}

inline int visibleTopLevels(const QString &name)
{
    int count = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible())
            ++count;
    }
    return count;
}

template <typename T = QWidget>
T *child(const QWidget *window, const QString &name)
{
    return window ? window->findChild<T *>(name) : nullptr;
}

} // namespace talo::ui::test
