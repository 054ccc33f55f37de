#pragma once
// Window 4: the task, the fifteen answer buttons, the last task, the menu and the status bar.

#include "core/ports.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QWidget;

namespace talo::ui
{

class EventQueue;
class EventWindow;
class StatusFaces;
class StatusField;

class GameWindow final : public GameView
{
public:
    explicit GameWindow(EventQueue &events);
    ~GameWindow() override;
    GameWindow(const GameWindow &) = delete;
    GameWindow &operator=(const GameWindow &) = delete;

    // The first build makes the window and its controls; every later one fills the same
    // controls with the new task, so a screen reader keeps its place and nothing flickers.
    void build(const GameWindowContent &content) override;
    void setTitle(std::int32_t taskNumber) override;
    void markLastTask(Verdict verdict) override;
    void showCountdown(std::int32_t seconds) override;
    void disableAnswers() override;

    // Nothing while no game window is open.
    QMainWindow *widget() const;

    static int pointsFieldWidth(std::int32_t points);

private:
    void makeParts();
    void fill(const GameWindowContent &content);
    void keepFocusInTheAnswers();
    void announce();
    QPushButton *focusedAnswer() const;
    void say(QPushButton *button, const QString &text, bool notify);

    EventQueue &events_;
    std::unique_ptr<EventWindow> window_;
    QLineEdit *taskField_ = nullptr;
    QLineEdit *lastTaskField_ = nullptr;
    QLabel *lastTaskLabel_ = nullptr; // shows the mark of right and wrong
    QWidget *announcer_ = nullptr;
    std::vector<QPushButton *> answerButtons_;
    std::array<StatusField *, 3> statusFields_{};
    // The checkable items by the setting value that ticks them.
    std::map<std::string, QAction *> levelItems_;
    QAction *musicOn_ = nullptr;
    QAction *musicOff_ = nullptr;
    // Pictures of the timer field's texts, kept from task to task.
    std::unique_ptr<StatusFaces> faces_;
    // The place in the grid whose button had the focus last: a new task keeps it there.
    std::size_t focusPlace_ = 0;
    // Where the window was centred, on which screen area.
    QRect placedOn_;
    QPoint placedAt_;

    // What the screen reader hears with a new task, completed by the verdict and the title
    // that follow the build.
    struct Announcement {
        std::int32_t taskNumber = 0;
        QString task;
        QString answered;
        std::optional<Verdict> verdict;
    };
    std::optional<Announcement> pending_;
};

} // namespace talo::ui
