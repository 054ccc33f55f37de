#pragma once
// What the game sets up once, right after creating its QApplication.

#include <QFont>

#include <chrono>
#include <functional>

class QApplication;
class QLocale;
class QTranslator;

namespace talo::ui
{

// Platform settings of the game's own, read once while the QApplication is created. Made before
// it and taken back afterwards (release), so that the programs the game starts (the browser,
// its own relaunch) see the desktop's environment unchanged. A value the user set is kept.
class PlatformHints
{
public:
    PlatformHints();
    ~PlatformHints() { release(); }
    PlatformHints(const PlatformHints &) = delete;
    PlatformHints &operator=(const PlatformHints &) = delete;

    void release();

private:
    bool setPlainImages_ = false;
};

// Qt's own German translations (button captions, context menus) on any desktop, the flat
// menu style, the interface font and the application icon. The translator and the style belong to
// the app.
void initApplication(QApplication &app);

// Installs qtbase_<locale>.qm from Qt's translation folder; nothing when there is none.
QTranslator *loadQtTranslations(QApplication &app, const QLocale &locale);

// Runs `work` once on the loop after the first window has been painted and shown, so that what
// the player sees first does not share the processor with work they cannot see yet; or after
// `latest` when no window paints by then (one on another workspace is never exposed).
void afterFirstPaint(std::function<void()> work, std::chrono::milliseconds latest);

// The default font of every window, menu and dialog.
QFont interfaceFont();

// The two fonts of the information windows and the highscore window.
struct FontTable {
    QFont infoText;
    QFont highscore;
};

FontTable createFontTable();

} // namespace talo::ui
