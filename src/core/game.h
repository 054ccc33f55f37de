#pragma once
// The game's rules: state, profiles, task generation, judging and scoring, countdown.

#include "core/ports.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace talo
{

struct BonusStep {
    std::int32_t threshold; // applies when points are strictly greater
    std::int32_t bonus;
};

struct Profile {
    std::string_view key;
    std::int32_t lives;
    std::int32_t countdownSeconds;
    std::int32_t operatorChoices;
    std::int32_t plusMinusSpan;
    std::int32_t pointsPerRightAnswer;
    std::int32_t baseGrowth;
    std::array<BonusStep, 9> bonusLadder;
};

// Nothing for a key that names no level.
const Profile *findProfile(std::string_view difficultyKey);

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
    bool quit = false;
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

class Game
{
public:
    explicit Game(GamePorts ports);

    GameState &state() { return state_; }
    const GameState &state() const { return state_; }

    // Lives and countdown seconds from the profile of the difficulty key.
    void applyProfile();
    // Draws a new task, rebuilds the game window and restarts the countdown.
    void newTask();
    // A click on answer button 24 + slot.
    void judgeClick(int slot);
    // One countdown step; the main loop calls it once per pass.
    void countdownStep();

private:
    GamePorts ports_;
    GameState state_;
};

} // namespace talo
