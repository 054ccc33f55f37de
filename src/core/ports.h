#pragma once
// The core's view of the outside world. The core calls these; src/store, src/net, src/audio
// and src/ui implement them; tests hand in recording fakes. Texts are Windows-1252 bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace talo
{

inline constexpr int kSlotCount = 15;
using Slots = std::array<std::int32_t, kSlotCount>;

// Everything one build of the game window shows.
struct GameWindowContent {
    std::int32_t taskNumber = 0;
    std::string taskText;
    Slots slots{};
    std::int32_t points = 0;
    std::int32_t lives = 0;
    std::int32_t countdownSeconds = 0;
    std::string difficultyKey;
    std::string lastTaskText; // first line of the last-task file, as read for this build
    std::string soundSetting; // the `sound` setting, as read for this build
    // The solution text of the task this one replaces, which a verdict right after the build
    // is about; empty for the first task of a run.
    std::string answeredSolution;
};

enum class Verdict { Right, Wrong };

// A countdown from n seconds shows n - 1 down to this one; the next second expires it.
inline constexpr std::int32_t kLastShownSecond = 1;

class GameView
{
public:
    virtual ~GameView() = default;
    // Closes the old game window (if any) and builds window 4 anew from the content.
    virtual void build(const GameWindowContent &content) = 0;
    virtual void setTitle(std::int32_t taskNumber) = 0;
    virtual void markLastTask(Verdict verdict) = 0;
    // The seconds left of the running countdown; the view words them.
    virtual void showCountdown(std::int32_t seconds) = 0;
    // The answer buttons take no click and look it, until the next build: from game over
    // until the play-again question is answered, and for good after No.
    virtual void disableAnswers() = 0;
};

enum class Answer { Failed = 0, Yes = 6, No = 7 };

class Dialogs
{
public:
    virtual ~Dialogs() = default;
    virtual Answer askQuestion(const std::string &title, const std::string &text) = 0;
    virtual void showMessage(const std::string &title, const std::string &text) = 0;
    // Returns the entered text, or the empty text on Escape or close.
    virtual std::string promptText(
        const std::string &title, const std::string &message, const std::string &defaultText) = 0;
    // The information box with the system's information icon; other windows stay usable.
    virtual void showInformation(const std::string &title, const std::string &text) = 0;
};

// The settings kept in Info.prefs; every call is one complete access to the file.
class Settings
{
public:
    virtual ~Settings() = default;
    virtual std::string read(const std::string &key, const std::string &defaultValue) = 0;
    // False when the value could not be saved.
    virtual bool write(const std::string &key, const std::string &value) = 0;
    // `Schwierigkeit` with `current` as default; `current` unchanged when the file cannot open.
    virtual std::string readDifficulty(const std::string &current) = 0;
};

// Aufgabe.txt: the solution of the task on screen.
class LastTaskFile
{
public:
    virtual ~LastTaskFile() = default;
    virtual void clear() = 0;
    virtual void store(const std::string &solutionText) = 0;
    virtual std::string readFirstLine() = 0;
};

// What became of a submitted score. Kept: it could not reach the server and waits in the
// play folder to be sent again.
enum class Submission { Accepted, NotAccepted, Kept };

class ScoreService
{
public:
    virtual ~ScoreService() = default;
    virtual Submission submit(std::int32_t points, const std::string &playerName) = 0;
};

struct ScoreEntry {
    std::int32_t points = 0;
    std::string name; // bytes as received
    bool operator==(const ScoreEntry &) const = default;
};

// The online score list; every download empties it first.
class ScoreList
{
public:
    virtual ~ScoreList() = default;
    // False when the list could not be fetched.
    virtual bool download(std::int32_t firstRank, std::int32_t count) = 0;
    virtual const std::vector<ScoreEntry> &entries() const = 0;
};

// Window 81: downloads the Top 10 and shows it, or the error message when that fails.
class HighscoreView
{
public:
    virtual ~HighscoreView() = default;
    virtual void show() = 0;
    virtual void close() = 0;
};

class Audio
{
public:
    virtual ~Audio() = default;
    virtual void loadMusic(int player, const std::string &path) = 0;
    virtual void playMusic(int player) = 0;
    // A sound loaded earlier under the same number is stopped and replaced.
    virtual void loadSound(int number, std::span<const unsigned char> waveFile) = 0;
    virtual void playSound(int number) = 0;
};

enum class AlertKind { Question, Information };

class Alert
{
public:
    virtual ~Alert() = default;
    virtual void beep(AlertKind kind) = 0;
};

// A monotonic millisecond tick count that wraps around at 2^32.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual std::uint32_t nowMs() = 0;
};

class Random
{
public:
    virtual ~Random() = default;
    // A whole number drawn uniformly from 0 to n inclusive (n >= 0).
    virtual std::int32_t draw(std::int32_t n) = 0;
};

// ---- What the main loop needs besides the core's ports ----

enum class EventKind { Close, Menu, Control };

struct Event {
    EventKind kind;
    int id;
    // The task on screen when the event was made (GameState::taskSerial), stamped by the
    // queue: an answer is judged only against the task it was given to.
    std::uint64_t onTask = 0;
    bool operator==(const Event &) const = default;
};

class EventWait
{
public:
    virtual ~EventWait() = default;
    // The next queued event, or nothing after at most timeoutMs; a negative time-out waits
    // until an event arrives.
    virtual std::optional<Event> wait(int timeoutMs) = 0;
};

// Windows 5 to 8.
class InfoWindows
{
public:
    virtual ~InfoWindows() = default;
    virtual void open(int window) = 0; // reopening builds the window anew
    virtual void close(int window) = 0;
};

class Launcher
{
public:
    virtual ~Launcher() = default;
    // Starts the game's own executable anew, without waiting; silent on failure.
    virtual void launchSelf() = 0;
    // Hands http:// + host (+ port override) + path to the desktop's browser; silent on failure.
    virtual void openWebPage(const std::string &path) = 0;
};

} // namespace talo
