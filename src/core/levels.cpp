/*
 * Checks the level table while compiling and answers the lookups into it. The assertions stop the
 * build when a level's numbers could leave 32 bits, when identifiers clash or when the default
 * level is missing. The lookups search kLevels from the front and hand out pointers or references
 * into that constant table, so callers own nothing and must expect null where no level matches.
 */
#include "core/levels.h"

#include "core/game.h"

#include <algorithm>
#include <cstdint>
#include <limits>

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
        // The product dominates once times tasks exist: medium gives 46050 * 46050 = 2120602500,
        // close below the 32-bit maximum of 2147483647.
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

static_assert(identifiersDistinct(kLevels));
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
    // The any_of assertion above proves this row exists, so the pointer needs no check.
    return findLevel(kDefaultDifficulty)->profile;
}

} // namespace talo
