#include "core/levels.h"

#include "core/game.h"
#include "core/identifiers.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace talo
{
namespace
{

// The largest answer slot a task can show at the limit of the operand base: the largest
// result plus the most a slot can lie above it.
constexpr std::int64_t largestSlot(const Profile &p)
{
    const std::int64_t base = p.operandBaseLimit;
    const std::int64_t plusMinus = base + p.plusMinusSpan;
    std::int64_t result = plusMinus + plusMinus;
    if (p.operatorChoices > 2) {
        const std::int64_t a = p.timesDrawsFresh ? base + p.timesSpanA : plusMinus;
        const std::int64_t b = p.timesDrawsFresh ? base + p.timesSpanB : plusMinus;
        result = std::max(result, a * b);
    }
    if (p.operatorChoices > 3)
        result = std::max(result, base + p.dividendSpan);
    return result + kLargestSlotRise;
}

constexpr bool fitsAtLimit(const Level &level)
{
    const Profile &p = level.profile;
    constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
    return largestSlot(p) <= max && std::int64_t{p.operandBaseLimit} + p.dividendSpan <= max
        && std::int64_t{p.operandBaseLimit} + p.baseGrowth <= max;
}

static_assert(std::ranges::all_of(kLevels, fitsAtLimit));

template <typename T>
constexpr bool distinct(std::vector<T> values)
{
    std::ranges::sort(values);
    return std::ranges::adjacent_find(values) == values.end();
}

// The dispatch takes the first match, so a level's identifier that another level or a fixed
// item already uses would silently act as the other one.
constexpr bool identifiersDistinct()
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
    for (const Level &level : kLevels) {
        keys.push_back(level.key);
        windows.push_back(level.infoWindow.window);
        controls.push_back(level.infoWindow.startButton);
        controls.push_back(level.infoWindow.cancelButton);
        for (int line = 0; line < kInfoWindowLines; ++line)
            controls.push_back(level.infoWindow.firstLine + line);
        items.push_back(level.menu.infoItem);
        items.push_back(level.menu.chooseItem);
    }
    return distinct(keys) && distinct(windows) && distinct(controls) && distinct(items);
}

static_assert(identifiersDistinct());
static_assert(std::ranges::any_of(kLevels, [](const Level &level) {
    return level.key == kDefaultDifficulty;
}));

} // namespace

const Level *findLevelByInfoWindow(int window)
{
    const auto it = std::ranges::find(kLevels, window, [](const Level &level) {
        return level.infoWindow.window;
    });
    return it == std::end(kLevels) ? nullptr : &*it;
}

const Profile *findProfile(std::string_view difficultyKey)
{
    const Level *level = findLevel(difficultyKey);
    return level ? &level->profile : nullptr;
}

const Profile &playedProfile(std::string_view difficultyKey)
{
    if (const Profile *p = findProfile(difficultyKey))
        return *p;
    return findLevel(kDefaultDifficulty)->profile;
}

} // namespace talo
