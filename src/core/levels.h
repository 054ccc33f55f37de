#pragma once
// The four levels: one row each for everything that differs by level.

#include "core/cp1252.h"
#include "core/identifiers.h"
#include "core/settings_keys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace talo
{

struct BonusStep {
    std::int32_t threshold; // applies when points are strictly greater
    std::int32_t bonus;
};

using BonusLadder = std::array<BonusStep, 9>;

// The bonuses that differ by level; the steps above 10000 are the same for every level.
struct LowerBonuses {
    std::int32_t over100;
    std::int32_t over200;
    std::int32_t over500;
    std::int32_t over1000;
    std::int32_t over5000;
    std::int32_t over10000;
};

constexpr BonusLadder bonusLadder(LowerBonuses b)
{
    return {{
        {.threshold = 100, .bonus = b.over100},
        {.threshold = 200, .bonus = b.over200},
        {.threshold = 500, .bonus = b.over500},
        {.threshold = 1000, .bonus = b.over1000},
        {.threshold = 5000, .bonus = b.over5000},
        {.threshold = 10000, .bonus = b.over10000},
        {.threshold = 50000, .bonus = 1000},
        {.threshold = 100000, .bonus = 5000},
        {.threshold = 1000000, .bonus = 100000},
    }};
}

struct Profile {
    std::int32_t lives;
    std::int32_t countdownSeconds;
    std::int32_t operatorChoices; // drawn as 0 plus, 1 minus, 2 times, 3 divided by
    std::int32_t plusMinusSpan;
    // Times tasks draw two fresh operands with these spans, or reuse the first two when not.
    bool timesDrawsFresh;
    std::int32_t timesSpanA;
    std::int32_t timesSpanB;
    std::int32_t dividendSpan;
    std::int32_t divisorSpan;
    std::int32_t pointsPerRightAnswer;
    std::int32_t baseGrowth;
    // The operand base stops growing here, so every result and answer slot fits 32 bits.
    std::int32_t operandBaseLimit;
    BonusLadder bonusLadder;
};

inline constexpr int kInfoWindowLines = 4;

// The level's info window (5 to 8), its "Starten" and "Doch nicht" buttons and its text lines,
// numbered from firstLine on.
struct InfoWindowIds {
    int window;
    int startButton;
    int cancelButton;
    int firstLine;
};

// The items of the level's submenu in the game menu.
struct LevelMenuIds {
    int infoItem;
    int chooseItem;
};

struct LevelMusic {
    int player;
    std::string_view file; // relative to the working directory
};

struct Level {
    std::string_view key; // the value of `Schwierigkeit`
    std::string_view name; // Windows-1252, as the server's help page shows it
    Profile profile;
    InfoWindowIds infoWindow;
    LevelMenuIds menu;
    LevelMusic music;
};

using cp1252::literals::operator""_cp1252;

// In menu order.
inline constexpr Level kLevels[] = {
    {
        .key = "easy",
        .name = "Einfach",
        .profile = {.lives = 10,
            .countdownSeconds = 20,
            .operatorChoices = 2,
            .plusMinusSpan = 5,
            .timesDrawsFresh = false,
            .timesSpanA = 0,
            .timesSpanB = 0,
            .dividendSpan = 0,
            .divisorSpan = 0,
            .pointsPerRightAnswer = 5,
            .baseGrowth = 10,
            .operandBaseLimit = 1000000000,
            .bonusLadder = bonusLadder({.over100 = 10,
                .over200 = 10,
                .over500 = 20,
                .over1000 = 50,
                .over5000 = 100,
                .over10000 = 200})},
        .infoWindow = {.window = 5, .startButton = 55, .cancelButton = 60, .firstLine = 56},
        .menu = {.infoItem = 10, .chooseItem = 12},
        .music = {.player = 1, .file = "sounds/easy.mid"},
    },
    {
        .key = "medium",
        .name = "Normal",
        .profile = {.lives = 8,
            .countdownSeconds = 18,
            .operatorChoices = 3,
            .plusMinusSpan = 50,
            .timesDrawsFresh = true,
            .timesSpanA = 50,
            .timesSpanB = 50,
            .dividendSpan = 0,
            .divisorSpan = 0,
            .pointsPerRightAnswer = 10,
            .baseGrowth = 100,
            .operandBaseLimit = 46000,
            .bonusLadder = bonusLadder({.over100 = 10,
                .over200 = 10,
                .over500 = 20,
                .over1000 = 50,
                .over5000 = 100,
                .over10000 = 200})},
        .infoWindow = {.window = 6, .startButton = 49, .cancelButton = 54, .firstLine = 50},
        .menu = {.infoItem = 13, .chooseItem = 14},
        .music = {.player = 0, .file = "sounds/medi.mp3"},
    },
    {
        .key = "hard",
        .name = "Schwer",
        .profile = {.lives = 6,
            .countdownSeconds = 15,
            .operatorChoices = 4,
            .plusMinusSpan = 100,
            .timesDrawsFresh = false,
            .timesSpanA = 0,
            .timesSpanB = 0,
            .dividendSpan = 5000,
            .divisorSpan = 100,
            .pointsPerRightAnswer = 15,
            .baseGrowth = 200,
            .operandBaseLimit = 46000,
            .bonusLadder = bonusLadder({.over100 = 15,
                .over200 = 20,
                .over500 = 25,
                .over1000 = 50,
                .over5000 = 100,
                .over10000 = 200})},
        .infoWindow = {.window = 7, .startButton = 67, .cancelButton = 72, .firstLine = 68},
        .menu = {.infoItem = 15, .chooseItem = 16},
        .music = {.player = 2, .file = "sounds/hard.mp3"},
    },
    {
        .key = "insame",
        .name = "Unmöglich"_cp1252,
        .profile = {.lives = 4,
            .countdownSeconds = 12,
            .operatorChoices = 4,
            .plusMinusSpan = 200,
            .timesDrawsFresh = true,
            .timesSpanA = 500,
            .timesSpanB = 200,
            .dividendSpan = 5000,
            .divisorSpan = 200,
            .pointsPerRightAnswer = 20,
            .baseGrowth = 300,
            .operandBaseLimit = 45000,
            .bonusLadder = bonusLadder({.over100 = 40,
                .over200 = 50,
                .over500 = 100,
                .over1000 = 200,
                .over5000 = 300,
                .over10000 = 500})},
        .infoWindow = {.window = 8, .startButton = 61, .cancelButton = 66, .firstLine = 62},
        .menu = {.infoItem = 17, .chooseItem = 18},
        .music = {.player = 3, .file = "sounds/insa.mp3"},
    },
};

namespace detail
{

template <typename T>
constexpr bool distinct(std::vector<T> values)
{
    std::ranges::sort(values);
    return std::ranges::adjacent_find(values) == values.end();
}

} // namespace detail

// No two levels, and no level and a fixed item, share a key or an identifier of a window, a
// control or a menu item. The dispatch takes the first match, so a shared one would silently act
// as the other.
constexpr bool identifiersDistinct(std::span<const Level> levels)
{
    std::vector<std::string_view> keys;
    std::vector<int> windows{id::kGameWindow, id::kHighscoreWindow};
    std::vector<int> controls{id::kTaskField,
        id::kLastTaskField,
        id::kTaskLabel,
        id::kLastTaskLabel,
        id::kHighscoreHeading};
    for (int button = id::kFirstAnswerButton; button <= id::kLastAnswerButton; ++button)
        controls.push_back(button);
    controls.insert(controls.end(), id::kHighscoreRows.begin(), id::kHighscoreRows.end());
    // Menu bars and their items share the names tests and tools find them by.
    std::vector<int> items{id::kGameMenu,
        id::kHighscoreMenu,
        id::kMenuHelp,
        id::kMenuChangeName,
        id::kMenuHighscore,
        id::kMenuWebsite,
        id::kMenuMusicOn,
        id::kMenuMusicOff,
        id::kMenuQuitGame,
        id::kMenuHighscoreInfo,
        id::kMenuCloseHighscore,
        id::kMenuFullHighscore};
    for (const Level &level : levels) {
        keys.push_back(level.key);
        windows.push_back(level.infoWindow.window);
        controls.push_back(level.infoWindow.startButton);
        controls.push_back(level.infoWindow.cancelButton);
        for (int line = 0; line < kInfoWindowLines; ++line)
            controls.push_back(level.infoWindow.firstLine + line);
        items.push_back(level.menu.infoItem);
        items.push_back(level.menu.chooseItem);
    }
    return detail::distinct(keys) && detail::distinct(windows) && detail::distinct(controls)
        && detail::distinct(items);
}

// The level a key that names no level is played with.
inline constexpr std::string_view kDefaultDifficulty = setting::kDifficultyAtCreation;

// Nothing for a key that names no level; keys compare exactly.
constexpr const Level *findLevel(std::string_view key)
{
    const auto it = std::ranges::find(kLevels, key, &Level::key);
    return it == std::end(kLevels) ? nullptr : &*it;
}

// The level whose info window this is; nothing for any other window.
const Level *findLevelByInfoWindow(int window);

// Nothing for a key that names no level.
const Profile *findProfile(std::string_view difficultyKey);

// The profile a key is played with: its own, or the default level's for a key that names none.
const Profile &playedProfile(std::string_view difficultyKey);

} // namespace talo
