#pragma once
// Start-up, the main loop with its dispatch table, and the way out.

#include "core/game.h"
#include "core/ports.h"

#include <functional>
#include <optional>
#include <string>

namespace talo
{

// Filled with designated initialisers: the function fields share types, so a swap by position
// would compile.
struct ProgramPorts {
    Game &game;
    Settings &settings;
    Dialogs &dialogs;
    LastTaskFile &lastTask;
    EventWait &events;
    InfoWindows &infoWindows;
    HighscoreView &highscore;
    Launcher &launcher;
    Audio &audio;
    Alert &alert;
    std::function<void()> ensureSettingsFile;
    std::function<void()> openAudio; // audio output, then media playback
    std::function<std::string()> loginName; // Windows-1252, at most 254 bytes
    // Starts sending the scores kept from earlier games in the background and returns at
    // once; may be empty.
    std::function<void()> resendKeptScores;
};

class Program
{
public:
    explicit Program(ProgramPorts ports);

    // Start-up, then loop passes until the program must end. The caller shuts down.
    void run();

    // False when the program ends during start-up (a refused player name).
    bool startUp();
    // One pass of the main loop; false when the program must end now.
    bool loopPass();

private:
    // End: at once. EndAfterPass: once the countdown step of this pass has run.
    enum class Next { Continue, EndAfterPass, End };

    // The player name to play with; nothing when the player refused to give one.
    std::optional<std::string> settlePlayerName();
    Next dispatch(const Event &event);
    Next dispatchMenu(int item);
    Next dispatchControl(const Event &event);
    Next restartToApply(const std::string &key, const std::string &value);
    Next changeName();
    Next switchMusic(const std::string &value);
    // Writes the setting; the first failure of a run tells the player, `always` every one.
    bool saveSetting(const std::string &key, const std::string &value, bool always = false);

    ProgramPorts ports_;
    bool toldUnsaved_ = false;
};

// A name the player may not keep: empty or a single blank.
bool isRefusedName(const std::string &name);

} // namespace talo
