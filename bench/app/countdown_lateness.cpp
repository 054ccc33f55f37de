// How late each countdown second reaches the timer field: the real main loop, game, Qt event
// wait and game window (offscreen), everything else inert. Prints the median and 95th percentile
// of (shown - due) over about twenty seconds.
//
//     countdown_lateness [seconds] [--unpaced]
//
// --unpaced leaves out the wait that ends when a second falls due, for comparison.

#include "app/countdown_pacing.h"
#include "app/program.h"
#include "core/game.h"
#include "core/system_ports.h"
#include "ui/event_queue.h"
#include "ui/game_window.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

using namespace talo;

// Answers at once where a modal dialog would hold the main loop and spoil the seconds being
// measured.
class QuietDialogs final : public Dialogs
{
public:
    Answer askQuestion(const std::string &, const std::string &) override { return Answer::No; }
    void showMessage(const std::string &, const std::string &) override { }
    std::string promptText(const std::string &, const std::string &, const std::string &) override
    {
        return "bench";
    }
    void showInformation(const std::string &, const std::string &) override { }
};

// Fixed values for three keys and the caller's default for the rest, so a run does not depend on a
// settings file; writes report success and are dropped.
class FixedSettings final : public Settings
{
public:
    std::string read(const std::string &key, const std::string &defaultValue) override
    {
        if (key == "Name")
            return "bench";
        if (key == "start")
            return "normal";
        if (key == "sound")
            return "aus";
        return defaultValue;
    }
    bool write(const std::string &, const std::string &) override { return true; }
    std::string readDifficulty(const std::string &) override { return "medium"; }
};

class NoLastTask final : public LastTaskFile
{
public:
    void clear() override { }
    void store(const std::string &) override { }
    std::string readFirstLine() override { return ""; }
};

class NoScores final : public ScoreService
{
public:
    Submission submit(std::int32_t, const std::string &) override { return Submission::Accepted; }
};

class NoHighscore final : public HighscoreView
{
public:
    void show() override { }
    void close() override { }
};

class Silence final : public Audio
{
public:
    void loadMusic(int, const std::string &) override { }
    void playMusic(int) override { }
    void loadSound(int, std::span<const unsigned char>) override { }
    void playSound(int) override { }
};

class NoAlert final : public Alert
{
public:
    void beep(AlertKind) override { }
};

class NoInfoWindows final : public InfoWindows
{
public:
    void open(int) override { }
    void close(int) override { }
};

class NoLauncher final : public Launcher
{
public:
    void launchSelf() override { }
    void openWebPage(const std::string &) override { }
};

// The real window, and the moment each countdown text reaches it measured against its due time.
class TimedView final : public GameView
{
public:
    explicit TimedView(GameView &inner)
        : inner_(inner)
    {
    }
    // The game owns the state and takes the view, so the state comes second.
    void watch(const GameState &state) { state_ = &state; }
    void build(const GameWindowContent &content) override { inner_.build(content); }
    void setTitle(std::int32_t taskNumber) override { inner_.setTitle(taskNumber); }
    void markLastTask(Verdict verdict) override { inner_.markLastTask(verdict); }
    void disableAnswers() override { inner_.disableAnswers(); }
    void showCountdown(std::int32_t seconds) override
    {
        // Forwarded first, so the time the window needs to take the text counts as lateness.
        inner_.showCountdown(seconds);
        const auto nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        // The step has already moved the due time on by one second. The game's clock is the
        // same steady clock in whole milliseconds, wrapping at 2^32.
        const std::uint32_t dueMs = state_->nextTickMs - 1000;
        const auto nowMs = static_cast<std::uint32_t>(nowUs / 1000);
        // Both sides wrap at 32 bits, so the unsigned difference read as signed stays right across
        // the wrap: due 4294967290 and now 4 make 10 ms.
        const auto lateMs = static_cast<std::int32_t>(nowMs - dueMs);
        // The due time is a whole millisecond, so the microseconds cut off above are added back:
        // due at 5000 ms and shown at 5001.250 ms gives 1000 + 250 = 1250 us.
        latenessUs.push_back(double(lateMs) * 1000.0 + double(nowUs % 1000));
    }

    // One entry per showCountdown call; main also uses the size to decide when to stop.
    std::vector<double> latenessUs;

private:
    GameView &inner_;
    // Null until watch() is called. showCountdown dereferences it without a check, so watch() must
    // come before the first countdown step.
    const GameState *state_ = nullptr;
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

} // namespace

int main(int argc, char **argv)
{
    int seconds = 20;
    bool paced = true;
    // Whatever is not --unpaced is taken as the seconds: atoi turns text without a number into 0,
    // which is raised to 1, and the last one given counts.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unpaced") == 0)
            paced = false;
        else
            seconds = std::max(1, std::atoi(argv[i]));
    }
    // Qt picks its platform plugin when QApplication is constructed, so this has to come first; a
    // value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Hides the benchmark's own arguments from Qt. QApplication keeps a reference to the count, so
    // the variable must live as long as app.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    SteadyClock clock;
    ClockSeededRandom random(clock);
    QuietDialogs dialogs;
    FixedSettings settings;
    NoLastTask lastTask;
    NoScores scores;
    NoHighscore highscore;
    Silence audio;
    NoAlert alert;
    NoInfoWindows infoWindows;
    NoLauncher launcher;
    const std::vector<unsigned char> wave;

    ui::EventQueue events;
    ui::GameWindow window(events);
    TimedView view(window);
    Game game(
        {view, dialogs, settings, lastTask, scores, highscore, audio, alert, clock, random, wave});
    view.watch(game.state());
    CountdownPacedWait pacedEvents(
        events,
        [&game] {
            return game.countdownDue();
        },
        clock);
    // The cast gives both branches one type. Unpaced, the loop's own timeout reaches the event
    // queue unchanged.
    EventWait &wait = paced ? static_cast<EventWait &>(pacedEvents) : events;

    // The four callables at the end stand where the game's main passes ensureSettingsFile,
    // openAudio, loginName and resendKeptScores.
    Program program({game,
        settings,
        dialogs,
        lastTask,
        wait,
        infoWindows,
        highscore,
        launcher,
        audio,
        alert,
        [] {},
        [] {},
        [] {
            return std::string("bench");
        },
        [] {}});
    if (!program.startUp())
        return 1;
    // The size is tested first, so no further pass runs once enough seconds are in. A loopPass()
    // that returns false ends the run early, and the output gives the count really reached.
    while (view.latenessUs.size() < static_cast<std::size_t>(seconds) && program.loopPass()) { }

    std::printf("countdown lateness (%s) over %zu seconds: median %.0f us, p95 %.0f us\n",
        paced ? "paced wait" : "plain 50 ms wait",
        view.latenessUs.size(),
        percentile(view.latenessUs, 0.5),
        percentile(view.latenessUs, 0.95));
    return 0;
}
