#include "app/program.h"

#include "core/cp1252.h"
#include "core/identifiers.h"
#include "core/settings_keys.h"

#include <array>
#include <utility>

namespace talo
{
using namespace cp1252::literals;

namespace
{

constexpr int kEventWaitMs = 50;

const std::string kRestartQuestion =
    "Das Spiel muss neugestartet werden damit die änderung übernommen wird!"_cp1252;
const std::string kNameMissing = "Du musst einen Namen eingeben damit der Highscore Online "
                                 "eingetragen werden kann";

struct LevelMusic {
    const char *key;
    int player;
    const char *file;
};
constexpr std::array<LevelMusic, 4> kMusic{{
    {"easy", 1, "sounds/easy.mid"},
    {"medium", 0, "sounds/medi.mp3"},
    {"hard", 2, "sounds/hard.mp3"},
    {"insame", 3, "sounds/insa.mp3"},
}};

// One row per level: its info window, the menu items that open and choose it, and the info
// window's two buttons.
struct Level {
    const char *key;
    int window;
    int infoItem;
    int chooseItem;
    int startButton;
    int closeButton;
};
constexpr std::array<Level, 4> kLevels{{
    {"easy",
        id::kInfoEasy,
        id::kMenuInfoEasy,
        id::kMenuChooseEasy,
        id::kStartEasy,
        id::kCancelEasy},
    {"medium",
        id::kInfoMedium,
        id::kMenuInfoMedium,
        id::kMenuChooseMedium,
        id::kStartMedium,
        id::kCancelMedium},
    {"hard",
        id::kInfoHard,
        id::kMenuInfoHard,
        id::kMenuChooseHard,
        id::kStartHard,
        id::kCancelHard},
    {"insame",
        id::kInfoInsane,
        id::kMenuInfoInsane,
        id::kMenuChooseInsane,
        id::kStartInsane,
        id::kCancelInsane},
}};

} // namespace

bool isRefusedName(const std::string &name)
{
    return name.empty() || name == " ";
}

Program::Program(ProgramPorts ports)
    : ports_(std::move(ports))
{
}

void Program::run()
{
    if (!startUp())
        return;
    while (loopPass()) { }
}

bool Program::startUp()
{
    ports_.lastTask.clear();
    ports_.ensureSettingsFile();
    const std::string level = ports_.settings.readDifficulty(ports_.game.state().difficultyKey);
    ports_.openAudio();

    const std::optional<std::string> player = settlePlayerName();
    if (!player)
        return false;
    ports_.game.start(level, *player);

    if (ports_.settings.read(setting::kStart, "") == setting::kFirstStart) {
        ports_.dialogs.showInformation("Info zu Talo Zezez Spielstart Meldung",
            "Als Schwierigkeit ist Normal eingestellt!\nBei bedarf kann dies geändert werden.\n\n"
            "Diese Meldung erscheint nur beim ersten Start vom Spiel\n\nViel spass bei Talo Zezez"_cp1252);
        ports_.settings.write(setting::kStart, setting::kStartedBefore);
    }

    if (ports_.settings.read(setting::kSound, setting::kSoundOn) == setting::kSoundOn) {
        for (const LevelMusic &music : kMusic) {
            if (level == music.key) {
                ports_.audio.loadMusic(music.player, music.file);
                ports_.audio.playMusic(music.player);
            }
        }
    }

    ports_.game.newTask();
    ports_.alert.beep(AlertKind::Question);
    return true;
}

std::optional<std::string> Program::settlePlayerName()
{
    if (ports_.settings.read(setting::kName, "").empty()) {
        const std::string proposal = ports_.loginName();
        ports_.settings.write(setting::kName, proposal);
        const Answer answer = ports_.dialogs.askQuestion("Name",
            "Ist es ok das " + proposal + " als Name für den Highscore verwendet wird ?"_cp1252);
        if (answer == Answer::No) {
            const std::string typed = ports_.dialogs.promptText(
                "Name", "Gib dann bitte deinen Namen ein wie du ihn willst", "");
            ports_.settings.write(setting::kName, typed);
            if (isRefusedName(typed)) {
                ports_.dialogs.showMessage("Fehler", kNameMissing);
                return std::nullopt;
            }
        }
    }
    return ports_.settings.read(setting::kName, "");
}

bool Program::loopPass()
{
    // The quit flag: set by closing the game window, tested once this pass is through.
    bool quit = false;
    if (const std::optional<Event> event = ports_.events.wait(kEventWaitMs)) {
        const Next next = dispatch(*event);
        if (next == Next::End)
            return false;
        quit = next == Next::EndAfterPass;
    }
    ports_.game.countdownStep();
    return !quit;
}

Program::Next Program::dispatch(const Event &event)
{
    switch (event.kind) {
    case EventKind::Close:
        if (event.id == id::kGameWindow)
            return Next::EndAfterPass;
        if (event.id == id::kHighscoreWindow) {
            ports_.highscore.close();
        } else {
            for (const Level &level : kLevels) {
                if (event.id == level.window)
                    ports_.infoWindows.close(level.window);
            }
        }
        return Next::Continue;
    case EventKind::Menu:
        return dispatchMenu(event.id);
    case EventKind::Control:
        return dispatchControl(event.id);
    }
    return Next::Continue;
}

Program::Next Program::dispatchMenu(int item)
{
    for (const Level &level : kLevels) {
        if (item == level.infoItem) {
            ports_.infoWindows.open(level.window);
            return Next::Continue;
        }
        if (item == level.chooseItem)
            return restartToApply(setting::kDifficulty, level.key);
    }
    switch (item) {
    case id::kMenuHelp:
        ports_.launcher.openWebPage("/Talo-zezez/hilfe.html");
        break;
    case id::kMenuChangeName:
        return changeName();
    case id::kMenuHighscore:
        ports_.highscore.show();
        break;
    case id::kMenuWebsite:
        ports_.launcher.openWebPage("");
        break;
    case id::kMenuMusicOn:
        return switchMusic(setting::kSoundOn);
    case id::kMenuMusicOff:
        return switchMusic(setting::kSoundOff);
    case id::kMenuQuitGame:
        return Next::End;
    case id::kMenuHighscoreInfo:
        ports_.dialogs.showInformation("Info über den Highscore"_cp1252,
            "Wie die Punkte ermittelt werden ,siehe Info bei den Schwierigkeitsgraden");
        break;
    case id::kMenuCloseHighscore:
        ports_.highscore.close();
        break;
    case id::kMenuFullHighscore:
        ports_.launcher.openWebPage("/Talo-zezez/anzeige.php");
        break;
    default:
        break;
    }
    return Next::Continue;
}

Program::Next Program::dispatchControl(int control)
{
    if (control >= id::kFirstAnswerButton && control <= id::kLastAnswerButton) {
        ports_.game.judgeClick(control - id::kFirstAnswerButton);
        return Next::Continue;
    }
    for (const Level &level : kLevels) {
        if (control == level.startButton)
            return restartToApply(setting::kDifficulty, level.key);
        if (control == level.closeButton)
            ports_.infoWindows.close(level.window);
    }
    return Next::Continue;
}

Program::Next Program::restartToApply(const std::string &key, const std::string &value)
{
    ports_.settings.write(key, value);
    ports_.launcher.launchSelf();
    return Next::End;
}

Program::Next Program::changeName()
{
    if (ports_.dialogs.askQuestion("Name", kRestartQuestion) != Answer::Yes) {
        ports_.dialogs.showMessage("Fehler",
            ports_.game.state().playerName + " wird weiter für den Highscore verwendet"_cp1252);
        return Next::Continue;
    }
    const std::string typed =
        ports_.dialogs.promptText("Name", "Bitte gib deinen neuen Namen ein", "");
    if (isRefusedName(typed)) {
        ports_.dialogs.showMessage("Fehler", kNameMissing);
        return Next::End;
    }
    return restartToApply(setting::kName, typed);
}

Program::Next Program::switchMusic(const std::string &value)
{
    if (ports_.dialogs.askQuestion("Achtung", kRestartQuestion) != Answer::Yes)
        return Next::Continue;
    return restartToApply(setting::kSound, value);
}

} // namespace talo
