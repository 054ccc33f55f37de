// The game's own main loop: one pass waits for an event, dispatches it, and steps the countdown.
// Why the game runs it over Qt's, the threads, and what the paced wait, the pumping runner and
// the direct timer painting each buy: docs/game-loop.md.
#include "app/program.h"

#include "core/cp1252.h"
#include "core/identifiers.h"
#include "core/levels.h"
#include "core/settings_keys.h"
#include "protocol/protocol.h"

#include <array>
#include <utility>

namespace talo
{
using namespace cp1252::literals;

namespace
{

// With no event arriving, a pass still ends after about this long, so the countdown gets roughly
// 20 steps a second in an idle game.
constexpr int kEventWaitMs = 50;

// The adjacent pieces are joined before _cp1252 converts them, so one suffix covers the whole
// text.
const std::string kRestartQuestion =
    "Das Spiel muss neugestartet werden damit die änderung übernommen wird!"_cp1252;
// No suffix here: the text is pure ASCII, whose bytes are the same in Windows-1252.
const std::string kNameMissing = "Du musst einen Namen eingeben damit der Highscore Online "
                                 "eingetragen werden kann";
const std::string kNotSaved =
    "Deine Einstellungen konnten nicht gespeichert werden!\nIst Info.prefs oder der Ordner "
    "schreibgeschützt oder die Festplatte voll ?\n\nDu kannst trotzdem weiterspielen."_cp1252;

// Menu items that open a page of the game's web site; no path is its home page.
struct WebPageItem {
    int item;
    std::string_view path;
};
// dispatchMenu() searches this table, so another page needs a row here and no new case in its
// switch.
constexpr std::array<WebPageItem, 3> kWebPageItems{{
    {.item = id::kMenuHelp, .path = protocol::kHelpPath},
    {.item = id::kMenuWebsite, .path = ""},
    {.item = id::kMenuFullHighscore, .path = protocol::kFullListPath},
}};

} // namespace

// Exactly these two values count; two blanks or a tab get past this test.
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
    // A refused name stops here, before game.start() and before the first pass.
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
        saveSetting(setting::kStart, setting::kStartedBefore);
    }

    if (ports_.settings.read(setting::kSound, setting::kSoundOn) == setting::kSoundOn) {
        if (const Level *played = findLevel(level)) {
            ports_.audio.loadMusic(played->music.player, std::string(played->music.file));
            ports_.audio.playMusic(played->music.player);
        }
    }

    ports_.game.newTask();
    ports_.alert.beep(AlertKind::Question);
    // In the background, once the first task is on screen: a slow server holds neither the
    // first window nor a countdown second.
    if (ports_.resendKeptScores)
        ports_.resendKeptScores();
    return true;
}

// Asks only when no name is stored. The result is normally what the settings give back, not the
// text as typed.
std::optional<std::string> Program::settlePlayerName()
{
    if (ports_.settings.read(setting::kName, "").empty()) {
        std::string name = ports_.loginName();
        // Stored before the question, so every answer except No leaves the login name in place.
        bool saved = saveSetting(setting::kName, name);
        const Answer answer = ports_.dialogs.askQuestion("Name",
            "Ist es ok das " + name + " als Name für den Highscore verwendet wird ?"_cp1252);
        if (answer == Answer::No) {
            name = ports_.dialogs.promptText(
                "Name", "Gib dann bitte deinen Namen ein wie du ihn willst", "");
            // Replaces the login name even when the typed one is refused just below; an empty name
            // in the file makes the next start ask again. Only this last write decides whether the
            // fallback further down is used.
            saved = saveSetting(setting::kName, name);
            if (isRefusedName(name)) {
                ports_.dialogs.showMessage("Fehler", kNameMissing);
                return std::nullopt;
            }
        }
        // A name the file would not take is still this run's name, blanks cut as a read would.
        if (!saved) {
            // For "  Max " the first kept character is at 2 and the last at 4, so 4 + 1 - 2 = 3
            // characters remain: "Max". A name of blanks alone finds no first character and
            // becomes empty.
            const auto first = name.find_first_not_of(" \t");
            return first == std::string::npos
                ? std::string()
                : name.substr(first, name.find_last_not_of(" \t") + 1 - first);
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
        // Leaves before the countdown step, so nothing more happens in the game after an immediate
        // end.
        if (next == Next::End)
            return false;
        quit = next == Next::EndAfterPass;
    }
    // Runs with or without an event. Events cut the wait short, so these calls come at uneven
    // intervals and their number is no measure of time.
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
        } else if (findLevelByInfoWindow(event.id)) {
            ports_.infoWindows.close(event.id);
        }
        return Next::Continue;
    case EventKind::Menu:
        return dispatchMenu(event.id);
    case EventKind::Control:
        return dispatchControl(event);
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
        // The level is not compared with the one being played, so choosing the current one
        // restarts the game too.
        if (item == level.menu.chooseItem)
            return restartToApply(setting::kDifficulty, std::string(level.key));
    }
    for (const WebPageItem &page : kWebPageItems) {
        if (item == page.item) {
            ports_.launcher.openWebPage(std::string(page.path));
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
        return switchMusic(setting::kSoundOn);
    case id::kMenuMusicOff:
        return switchMusic(setting::kSoundOff);
    case id::kMenuQuitGame:
        // Unlike closing the game window, this skips the countdown step of the current pass.
        return Next::End;
    case id::kMenuHighscoreInfo:
        ports_.dialogs.showInformation("Info über den Highscore"_cp1252,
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

Program::Next Program::dispatchControl(const Event &event)
{
    const int control = event.id;
    if (control >= id::kFirstAnswerButton && control <= id::kLastAnswerButton) {
        // Clicks queue while a request or a dialog holds the loop; one made on a task that
        // has left the screen since (answered, expired, another game) is not an answer to
        // the task there now.
        if (event.onTask == ports_.game.state().taskSerial)
            ports_.game.judgeClick(control - id::kFirstAnswerButton);
        return Next::Continue;
    }
    for (const Level &level : kLevels) {
        if (control == level.infoWindow.startButton)
            return restartToApply(setting::kDifficulty, std::string(level.key));
        if (control == level.infoWindow.cancelButton)
            ports_.infoWindows.close(level.infoWindow.window);
    }
    return Next::Continue;
}

// The setting is written before the new process is launched, because that process reads it in its
// own startUp(). When the write fails, neither the launch nor the end happens.
Program::Next Program::restartToApply(const std::string &key, const std::string &value)
{
    // A restart would bring back the old setting and cost the running game; the player is
    // told each time, as the answer to the command.
    if (!saveSetting(key, value, true))
        return Next::Continue;
    ports_.launcher.launchSelf();
    return Next::End;
}

bool Program::saveSetting(const std::string &key, const std::string &value, bool always)
{
    if (ports_.settings.write(key, value))
        return true;
    if (always || !toldUnsaved_)
        ports_.dialogs.showMessage("Achtung", kNotSaved);
    // Set by `always` failures as well, so a later ordinary failure stays silent. When both the
    // login name and the typed name cannot be written, the player sees one message, not two.
    toldUnsaved_ = true;
    return false;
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
    // Nothing has been written yet, so the stored name survives; the game ends without launching
    // itself again.
    if (isRefusedName(typed)) {
        ports_.dialogs.showMessage("Fehler", kNameMissing);
        return Next::End;
    }
    return restartToApply(setting::kName, typed);
}

Program::Next Program::switchMusic(const std::string &value)
{
    // Any answer but Yes leaves both the setting and the running music alone.
    if (ports_.dialogs.askQuestion("Achtung", kRestartQuestion) != Answer::Yes)
        return Next::Continue;
    return restartToApply(setting::kSound, value);
}

} // namespace talo
