// The one place that builds the real objects and hands them down as ports.

#include "app/countdown_pacing.h"
#include "app/login_name.h"
#include "app/program.h"
#include "app/score_keeper.h"
#include "app/termination.h"
#include "audio/expiry_sound.h"
#include "audio/module_audio.h"
#include "core/game.h"
#include "core/system_ports.h"
#include "net/endpoint.h"
#include "net/score_list.h"
#include "net/score_service.h"
#include "store/last_task_file.h"
#include "store/launcher.h"
#include "store/play_folder.h"
#include "store/settings.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/event_queue.h"
#include "ui/game_window.h"
#include "ui/highscore_window.h"
#include "ui/info_windows.h"
#include "ui/pumping_call_runner.h"

#include <QApplication>
#include <QMetaObject>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <stdlib.h>

namespace
{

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
                  "(Info.prefs, Aufgabe.txt, sounds/) in the working directory; installed,\n"
                  "in ${XDG_DATA_HOME:-$HOME/.local/share}/talo-zezez however started.\n"
                  "TALO_ZEZEZ_HOST and TALO_ZEZEZ_PORT choose the highscore server; installed,\n"
                  "they win over the machine's setting in " TALO_SITE_SETTING_FROM_BINDIR "\n"
                  "(from the game's folder).");
        return 0;
    }
    // An installed game (its music where the install layout puts it) plays in the player's own
    // folder, never in whatever folder the desktop or a shell started it in. A relaunch is the
    // same executable and comes to the same folder. A game in its build tree works where it is.
    const std::string executable = talo::store::runningExecutable();
    const std::string music = talo::store::installedMusicFolder(executable, TALO_MUSIC_FROM_BINDIR);
    if (!music.empty()) {
        std::string error;
        talo::store::enterPlayFolder(talo::store::userPlayFolder(std::getenv), music, error);
        if (!error.empty())
            std::fprintf(stderr, "talo-zezez: %s\n", error.c_str());
    }
    // An installed game asks the highscore server its machine names (the packaged server on
    // this machine, unless the administrator chose another); one in its build tree never does.
    talo::net::SiteSetting machineSetting;
    if (!music.empty()) {
        const std::string path =
            (std::filesystem::path(executable).parent_path() / TALO_SITE_SETTING_FROM_BINDIR)
                .lexically_normal()
                .string();
        machineSetting = talo::net::loadSiteSetting(path);
        for (const std::string &complaint : machineSetting.complaints)
            std::fprintf(
                stderr, "talo-zezez: %s: %s, passed over\n", path.c_str(), complaint.c_str());
    }
    std::signal(SIGPIPE, SIG_IGN);

    // Asked for Wayland on a machine without Qt's Wayland plugin (qt6-wayland is only
    // recommended), Qt would abort; with the X plugin as its fallback the game comes up
    // through XWayland instead. Only for this start: a relaunch asks as the player did.
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    const bool waylandAlone = platform != nullptr && std::strcmp(platform, "wayland") == 0;
    if (waylandAlone)
        ::setenv("QT_QPA_PLATFORM", "wayland;xcb", 1);

    // The game takes no arguments; keep Qt from reading any either.
    int qtArgc = 1;
    talo::ui::PlatformHints hints;
    QApplication app(qtArgc, argv);
    hints.release();
    if (waylandAlone)
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    talo::ui::initApplication(app);

    const talo::net::Site site = talo::net::chooseSite(machineSetting, std::getenv);
    const std::string &host = site.host;
    const std::optional<int> port = site.port;

    talo::SteadyClock clock;
    talo::ClockSeededRandom random(clock);
    talo::store::FileSettings settings;
    talo::store::FileLastTask lastTask;
    talo::store::ProcessLauncher launcher(host, launcherPort(port));
    talo::audio::ModuleAudio audio(
        talo::audio::soundModuleCandidates(), talo::audio::musicModuleCandidates());
    const talo::ui::FontTable fonts = talo::ui::createFontTable();
    // Requests wait on a worker thread, so the windows stay alive while the server is slow.
    talo::ui::PumpingCallRunner requestRunner;
    talo::net::HttpScoreService scoreServer(
        host, std::string(talo::net::kDefaultScoreKeyText), port, &requestRunner);
    // The round of kept scores after the start waits on its own thread, in place.
    talo::net::HttpScoreService backgroundServer(
        host, std::string(talo::net::kDefaultScoreKeyText), port);
    const auto courierOf = [](talo::net::HttpScoreService &server) {
        return [&server](const talo::store::KeptScore &score,
                   std::optional<int> connectTimeoutMs,
                   const std::atomic<bool> *cancel) {
            return server.deliver(score.points, score.name, connectTimeoutMs, cancel);
        };
    };
    talo::ScoreKeeper scores(
        courierOf(scoreServer), talo::store::KeptScoresFile(), courierOf(backgroundServer));
    talo::net::HttpScoreList scoreList(host, port, &requestRunner);

    talo::ui::EventQueue events;
    talo::SignalAwareEvents signalAwareEvents(events);
    talo::TerminationSignals terminationSignals(signalAwareEvents, [&audio, &scores] {
        scores.stopBackground();
        audio.releaseAll();
        std::_Exit(0);
    });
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
    events.setTaskStamp([&game] {
        return game.state().taskSerial;
    });
    talo::CountdownPacedWait pacedEvents(
        signalAwareEvents,
        [&game] {
            return game.countdownDue();
        },
        clock);
    talo::Program program({.game = game,
        .settings = settings,
        .dialogs = dialogs,
        .lastTask = lastTask,
        .events = pacedEvents,
        .infoWindows = infoWindows,
        .highscore = highscore,
        .launcher = launcher,
        .audio = audio,
        .alert = alert,
        .ensureSettingsFile =
            [&settings] {
                settings.ensureFile();
            },
        .openAudio =
            [&app, &audio] {
                // The audio module loads once the first window has been painted: its dlopen holds
                // the dynamic loader's lock, which Qt needs for the plugins of that window, and on
                // a busy machine its libraries and device would take the processor from the paint.
                // Nothing is heard before the music starts or a countdown runs out. Its news
                // reaches the game thread as a queued call, handled within the loop's wait.
                talo::ui::afterFirstPaint(
                    [&app, &audio] {
                        audio.start([&app, &audio] {
                            QMetaObject::invokeMethod(
                                &app,
                                [&audio] {
                                    audio.settle();
                                },
                                Qt::QueuedConnection);
                        });
                    },
                    std::chrono::seconds(1));
            },
        .loginName =
            [] {
                return talo::loginName();
            },
        .resendKeptScores =
            [&scores] {
                scores.resendKeptInBackground();
            }});
    program.run();

    // The shutdown every way out goes through: sound first, then windows; the rest follows
    // in reverse order of construction.
    audio.releaseAll();
    return 0;
}
