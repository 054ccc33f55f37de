#pragma once
// Window 4: the task, the fifteen answer buttons, the last task, the menu and the status bar.

#include "core/ports.h"

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;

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

    // Reuses the open top-level window and replaces everything in it, so a new task does not
    // flicker.
    void build(const GameWindowContent &content) override;
    void setTitle(std::int32_t taskNumber) override;
    void markLastTask(Verdict verdict) override;
    void showCountdown(std::int32_t seconds) override;
    void disableAnswers() override;

    // Nothing while no game window is open.
    QMainWindow *widget() const;

    static int pointsFieldWidth(std::int32_t points);

private:
    EventQueue &events_;
    std::unique_ptr<EventWindow> window_;
    QLineEdit *lastTaskField_ = nullptr;
    QLabel *lastTaskLabel_ = nullptr; // shows the mark of right and wrong
    std::vector<QPushButton *> answerButtons_; // of the current build
    StatusField *timerField_ = nullptr;
    // Pictures of the timer field's texts, kept from build to build.
    std::unique_ptr<StatusFaces> faces_;
};

} // namespace talo::ui
