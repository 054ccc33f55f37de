#include "app/program.h"

#include "core/identifiers.h"
#include "core/levels.h"

#include <array>
#include <utility>

namespace talo
{
namespace
{

constexpr int kEventWaitMs = 50;

const std::string kRestartQuestion = "Das Spiel muss neugestartet werden damit die \xE4nderung \xFC"
                                     "bernommen wird!";
const std::string kNameMissing = "Du musst einen Namen eingeben damit der Highscore Online "
                                 "eingetragen werden kann";

// Menu items that open a page of the game's web site; no path is its home page.
struct WebPageItem {
    int item;
    const char *path;
};
constexpr std::array<WebPageItem, 3> kWebPageItems{{
    {.item = id::kMenuHelp, .path = "/Talo-zezez/hilfe.html"},
    {.item = id::kMenuWebsite, .path = ""},
    {.item = id::kMenuFullHighscore, .path = "/Talo-zezez/anzeige.php"},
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
    GameState &state = ports_.game.state();
    ports_.lastTask.clear();
    ports_.ensureSettingsFile();
    state.difficultyKey = ports_.settings.readDifficulty(state.difficultyKey);
    ports_.openAudio();
    ports_.game.applyProfile();
    state.points = 0;
    state.taskNumber = 1;

    if (!settlePlayerName())
        return false;

    if (ports_.settings.read("start", "") == "first") {
        ports_.dialogs.showInformation("Info zu Talo Zezez Spielstart Meldung",
            "Als Schwierigkeit ist Normal eingestellt!\nBei bedarf kann dies ge\xE4ndert "
            "werden.\n\n"
            "Diese Meldung erscheint nur beim ersten Start vom Spiel\n\nViel spass bei Talo Zezez");
        ports_.settings.write("start", "normal");
    }

    if (ports_.settings.read("sound", "an") == "an") {
        if (const Level *level = findLevel(state.difficultyKey)) {
            ports_.audio.loadMusic(level->music.player, std::string(level->music.file));
            ports_.audio.playMusic(level->music.player);
        }
    }

    ports_.game.newTask();
    ports_.alert.beep(AlertKind::Question);
    return true;
}

bool Program::settlePlayerName()
{
    if (ports_.settings.read("Name", "").empty()) {
        const std::string proposal = ports_.loginName();
        ports_.settings.write("Name", proposal);
        const Answer answer = ports_.dialogs.askQuestion("Name",
            "Ist es ok das " + proposal + " als Name f\xFCr den Highscore verwendet wird ?");
        if (answer == Answer::No) {
            const std::string typed = ports_.dialogs.promptText(
                "Name", "Gib dann bitte deinen Namen ein wie du ihn willst", "");
            ports_.settings.write("Name", typed);
            if (isRefusedName(typed)) {
                ports_.dialogs.showMessage("Fehler", kNameMissing);
                return false;
            }
        }
    }
    ports_.game.state().playerName = ports_.settings.read("Name", "");
    return true;
}

bool Program::loopPass()
{
    if (const std::optional<Event> event = ports_.events.wait(kEventWaitMs)) {
        if (dispatch(*event) == Next::End)
            return false;
    }
    ports_.game.countdownStep();
    return !ports_.game.state().quit;
}

Program::Next Program::dispatch(const Event &event)
{
    switch (event.kind) {
    case EventKind::Close:
        if (event.id == id::kGameWindow) {
            ports_.game.state().quit = true;
        } else if (event.id == id::kHighscoreWindow) {
            ports_.highscore.close();
        } else if (findLevelByInfoWindow(event.id)) {
            ports_.infoWindows.close(event.id);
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
        if (item == level.menu.infoItem) {
            ports_.infoWindows.open(level.infoWindow.window);
            return Next::Continue;
        }
        if (item == level.menu.chooseItem)
            return restartToApply("Schwierigkeit", std::string(level.key));
    }
    for (const WebPageItem &page : kWebPageItems) {
        if (item == page.item) {
            ports_.launcher.openWebPage(page.path);
            return Next::Continue;
        }
    }
    switch (item) {
    case id::kMenuChangeName:
        return changeName();
    case id::kMenuHighscore:
        ports_.highscore.show();
        break;
    case id::kMenuMusicOn:
        return switchMusic("an");
    case id::kMenuMusicOff:
        return switchMusic("aus");
    case id::kMenuQuitGame:
        return Next::End;
    case id::kMenuHighscoreInfo:
        ports_.dialogs.showInformation("Info \xFC"
                                       "ber den Highscore",
            "Wie die Punkte ermittelt werden ,siehe Info bei den Schwierigkeitsgraden");
        break;
    case id::kMenuCloseHighscore:
        ports_.highscore.close();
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
        if (control == level.infoWindow.startButton)
            return restartToApply("Schwierigkeit", std::string(level.key));
        if (control == level.infoWindow.cancelButton)
            ports_.infoWindows.close(level.infoWindow.window);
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
            ports_.game.state().playerName + " wird weiter f\xFCr den Highscore verwendet");
        return Next::Continue;
    }
    const std::string typed =
        ports_.dialogs.promptText("Name", "Bitte gib deinen neuen Namen ein", "");
    if (isRefusedName(typed)) {
        ports_.dialogs.showMessage("Fehler", kNameMissing);
        return Next::End;
    }
    return restartToApply("Name", typed);
}

Program::Next Program::switchMusic(const std::string &value)
{
    if (ports_.dialogs.askQuestion("Achtung", kRestartQuestion) != Answer::Yes)
        return Next::Continue;
    return restartToApply("sound", value);
}

} // namespace talo
