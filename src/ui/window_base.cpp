#include "ui/window_base.h"

#include "core/cp1252.h"
#include "ui/event_queue.h"
#include "ui/window_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QScreen>

namespace talo::ui
{

EventWindow::EventWindow(EventQueue &events, int id)
    : QMainWindow(nullptr,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
    , events_(events)
    , id_(id)
{
    setObjectName(objectNameFor("window", id));
}

void EventWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    events_.post({EventKind::Close, id_});
}

QString fromCp1252(const std::string &bytes)
{
    return QString::fromStdString(cp1252::toUtf8(bytes));
}

QString objectNameFor(const char *kind, int id)
{
    return QLatin1String(kind) + QString::number(id);
}

namespace
{
// Choosing an item reports it; the tick stays where the game put it.
constexpr char kKeptTick[] = "taloKeptTick";
} // namespace

void setKeptTick(QAction *item, bool tick)
{
    item->setProperty(kKeptTick, tick);
    item->setChecked(tick);
}

QAction *addReportingItem(QMenu *menu,
    EventQueue &events,
    int id,
    const QString &text,
    const QIcon &icon,
    std::optional<bool> tick)
{
    auto *action = new QAction(icon, text, menu);
    action->setObjectName(objectNameFor("menu", id));
    action->setIconVisibleInMenu(true);
    if (tick) {
        action->setCheckable(true);
        setKeptTick(action, *tick);
    }
    QObject::connect(action, &QAction::triggered, action, [action, &events, id] {
        if (action->isCheckable())
            action->setChecked(action->property(kKeptTick).toBool());
        events.post({EventKind::Menu, id});
    });
    menu->addAction(action);
    return action;
}

void fixWindowSize(QMainWindow *window, QSize content)
{
    // Fixed before the frame is asked for: a window manager draws no sizing border around a
    // window of one size, and the frame it reports must be the one it will draw.
    window->setFixedSize(content);
    // The menu bar and the status bar take their heights out of the content area.
    if (const QScreen *screen = window->screen()) {
        const QSize room = screen->geometry().size().shrunkBy(frameExtents(window));
        window->setFixedSize(content.boundedTo(room).expandedTo(QSize(1, 1)));
    }
}

} // namespace talo::ui
