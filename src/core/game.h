#pragma once
// The game's rules: state, profiles, task generation, judging and scoring, countdown.

#include "core/levels.h"
#include "core/ports.h"
#include "core/settings_keys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talo
{

struct GameState {
    std::string difficultyKey;
    std::int32_t lives = 0;
    std::int32_t countdownSeconds = 0;
    std::int32_t points = 0;
    std::int32_t taskNumber = 0;
    std::string playerName;
    std::int32_t operandBase = 0;
    Slots slotOffsets{};
    Slots slots{};
    std::int32_t correctResult = 0;
    std::string solutionText;
    std::uint32_t nextTickMs = 0;
    std::int32_t remainingSeconds = 0;
    bool countdownRunning = false;
    // Set when the player declined another game: no more answers, no countdown, no score.
    bool finished = false;
    // Counts the tasks put on screen; a click carries the count of the task it was made on.
    std::uint64_t taskSerial = 0;
};

struct GamePorts {
    GameView &view;
    Dialogs &dialogs;
    Settings &settings;
    LastTaskFile &lastTask;
    ScoreService &scores;
    HighscoreView &highscore;
    Audio &audio;
    Alert &alert;
    Clock &clock;
    Random &random;
    std::span<const unsigned char> expirySound; // a complete WAVE file
};

inline constexpr int kExpirySoundNumber = 44;

// The answer slots of a task lie above its result: slot k by an offset drawn from 0 to
// kOffsetSpans[k], except slot 11, whose span is itself drawn. Equal slots are then raised
// by one, at most once per slot in each of the de-duplication passes.
inline constexpr std::array<std::int32_t, kSlotCount> kOffsetSpans = {
    800, 900, 800, 100, 700, 600, 500, 200, 300, 500, 600, 0, 400, 500, 1000};
inline constexpr int kDrawnSpanSlot = 11;
inline constexpr std::int32_t kDrawnSpanSteps = 200;
constexpr std::int32_t drawnSpan(std::int32_t steps)
{
    return 5 * steps + 1;
}
inline constexpr int kDedupPasses = 16;
// The most an answer slot can lie above the task's result.
inline constexpr std::int32_t kLargestSlotRise =
    std::max(std::ranges::max(kOffsetSpans), drawnSpan(kDrawnSpanSteps)) + kDedupPasses;

// The play-again question after a submission with this outcome.
std::string gameOverText(Submission outcome);

class Game
{
public:
    explicit Game(GamePorts ports);

    const GameState &state() const { return state_; }
    // When the next countdown second falls due; nothing while no countdown runs.
    std::optional<std::uint32_t> countdownDue() const;

    // The first game of the process, on a level for a player: lives and countdown from the
    // level's profile, points 0, task 1. The first task follows with newTask().
    void start(std::string difficultyKey, std::string playerName);
    // Points 0, lives and countdown from the profile, task 1, no last task; keeps the operand base.
    void startNewGame();
    // Draws a new task, rebuilds the game window and restarts the countdown.
    void newTask();
    // A click on answer button 24 + slot; ignored for a finished game or a slot outside 0 to 14.
    void judgeClick(int slot);
    // One countdown step; the main loop calls it once per pass.
    void countdownStep();

private:
    // Tests arrange a state directly; the game itself changes it only through the calls above.
    friend struct GameStateAccess;

    // Lives and countdown seconds from the profile the difficulty key is played with.
    void applyProfile();
    void buildWindow(const std::string &taskText, std::string answeredSolution);
    void startCountdown();
    void scoreRightAnswer();
    void takeWrongRoad();
    void gameOver();

    GamePorts ports_;
    GameState state_;
};

} // namespace talo
