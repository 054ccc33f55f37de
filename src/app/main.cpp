// The one place that builds the real objects and hands them down as ports.

#include "app/login_name.h"
#include "app/program.h"
#include "audio/expiry_sound.h"
#include "audio/sdl_audio.h"
#include "core/game.h"
#include "core/system_ports.h"
#include "net/score_list.h"
#include "net/score_service.h"
#include "net/site.h"
#include "store/last_task_file.h"
#include "store/launcher.h"
#include "store/settings.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/event_queue.h"
#include "ui/game_window.h"
#include "ui/highscore_window.h"
#include "ui/info_windows.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

namespace
{

volatile std::sig_atomic_t terminationRequested = 0;

void requestTermination(int)
{
    terminationRequested = 1;
}

// SIGTERM and SIGINT close the game window, so they end through the normal shutdown.
class SignalAwareEvents final : public talo::EventWait
{
public:
    explicit SignalAwareEvents(talo::EventWait &inner)
        : inner_(inner)
    {
    }
    std::optional<talo::Event> wait(int timeoutMs) override
    {
        if (terminationRequested)
            return talo::Event{talo::EventKind::Close, 4};
        return inner_.wait(timeoutMs);
    }

private:
    talo::EventWait &inner_;
};

std::optional<std::uint16_t> launcherPort(std::optional<int> port)
{
    if (!port)
        return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts("Usage: talo-zezez\n"
                  "An arithmetic quiz game. It takes no arguments and keeps its files\n"
                  "(Info.prefs, Aufgabe.txt, sounds/) in the working directory.\n"
                  "TALO_ZEZEZ_HOST and TALO_ZEZEZ_PORT choose the highscore server.");
        return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, requestTermination);
    std::signal(SIGINT, requestTermination);

    // The game takes no arguments; keep Qt from reading any either.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    talo::ui::initApplication(app);

    const std::string host = talo::net::siteHost();
    const std::optional<int> port = talo::net::portOverride();

    talo::SteadyClock clock;
    talo::ClockSeededRandom random(clock);
    talo::FileSettings settings;
    talo::FileLastTask lastTask;
    talo::ProcessLauncher launcher(host, launcherPort(port));
    talo::audio::SdlAudio audio;
    const talo::ui::FontTable fonts = talo::ui::createFontTable();
    talo::net::HttpScoreService scores(host, std::string(talo::net::kDefaultScoreKeyText), port);
    talo::net::HttpScoreList scoreList(host, port);

    talo::ui::EventQueue events;
    SignalAwareEvents signalAwareEvents(events);
    talo::ui::GameWindow view(events);
    talo::ui::MessageDialogs dialogs;
    talo::ui::InfoWindowSet infoWindows(events, fonts);
    talo::ui::HighscoreWindow highscore(scoreList, dialogs, events, fonts);
    talo::ui::DesktopAlert alert;

    talo::Game game({view,
        dialogs,
        settings,
        lastTask,
        scores,
        highscore,
        audio,
        alert,
        clock,
        random,
        talo::audio::expirySound()});
    talo::Program program({game,
        settings,
        dialogs,
        lastTask,
        signalAwareEvents,
        infoWindows,
        highscore,
        launcher,
        audio,
        alert,
        [&settings] {
            settings.ensureFile();
        },
        [&audio] {
            audio.openOutput();
            audio.openMedia();
        },
        [] {
            return talo::loginName();
        }});
    program.run();

    // The shutdown every way out goes through: sound first, then windows; the rest follows
    // in reverse order of construction.
    audio.releaseAll();
    return 0;
}
