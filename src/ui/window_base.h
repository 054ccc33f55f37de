#pragma once
// Pieces shared by the game's windows. Internal to the ui layer.

#include "core/ports.h"

#include <QMainWindow>
#include <QString>

#include <optional>
#include <string>

class QAction;
class QMenu;

namespace talo::ui
{

class EventQueue;

// A fixed-size top-level window whose close box only reports; the main loop decides.
class EventWindow : public QMainWindow
{
public:
    EventWindow(EventQueue &events, int id);

    int id() const { return id_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    EventQueue &events_;
    int id_;
};

QString fromCp1252(const std::string &bytes);

// "control23", "menu12", "window4": how the tests find things.
QString objectNameFor(const char *kind, int id);

// A drop-down item that reports its id. A checkable item keeps the tick it was built with:
// only setKeptTick (a new task) changes it.
QAction *addReportingItem(QMenu *menu,
    EventQueue &events,
    int id,
    const QString &text,
    const QIcon &icon = {},
    std::optional<bool> tick = std::nullopt);

void setKeptTick(QAction *item, bool tick);

// Sizes a window's client area to its content area, menu and status bar included, cut down so
// that the frame fits on the screen.
void fixWindowSize(QMainWindow *window, QSize content);

} // namespace talo::ui
