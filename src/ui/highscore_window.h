#pragma once
// Window 81: the Top 10 of the online score list.

#include "core/ports.h"
#include "ui/application.h"

#include <QString>

#include <memory>

class QMainWindow;

namespace talo::ui
{

class EventQueue;
class EventWindow;

class HighscoreWindow final : public HighscoreView
{
public:
    HighscoreWindow(ScoreList &scores, Dialogs &dialogs, EventQueue &events, FontTable fonts);
    ~HighscoreWindow() override;
    HighscoreWindow(const HighscoreWindow &) = delete;
    HighscoreWindow &operator=(const HighscoreWindow &) = delete;

    // Downloads the list anew; an open window is replaced, or closed when the download fails.
    void show() override;
    void close() override;

    QMainWindow *widget() const;

    // "#1    1500   Anna": the rank column is six characters wide.
    static QString rowText(int rank, const ScoreEntry &entry);

private:
    void build();

    ScoreList &scores_;
    Dialogs &dialogs_;
    EventQueue &events_;
    FontTable fonts_;
    std::unique_ptr<EventWindow> window_;
};

} // namespace talo::ui
