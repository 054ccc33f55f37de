#pragma once
// The game's rules: state, profiles, task generation, judging and scoring, countdown.

#include "core/levels.h"
#include "core/ports.h"
#include "core/settings_keys.h"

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
    void buildWindow(const std::string &taskText);
    void startCountdown();
    void scoreRightAnswer();
    void takeWrongRoad();
    void gameOver();

    GamePorts ports_;
    GameState state_;
};

} // namespace talo
