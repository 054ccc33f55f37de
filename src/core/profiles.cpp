/*
 * Holds the difficulty profiles and looks them up by key. While compiling, each row is checked at
 * its operand base limit, so raising a limit or a span too far stops the build instead of
 * overflowing in play. Both lookups point into the constant table; one reports an unknown key with
 * null, the other falls back to the default profile.
 */
#include "core/game.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace talo
{
namespace
{

constexpr std::array<BonusStep, 9> ladder(std::int32_t b100,
    std::int32_t b200,
    std::int32_t b500,
    std::int32_t b1000,
    std::int32_t b5000,
    std::int32_t b10000)
{
    return {{{100, b100},
        {200, b200},
        {500, b500},
        {1000, b1000},
        {5000, b5000},
        {10000, b10000},
        {50000, 1000},
        {100000, 5000},
        {1000000, 100000}}};
}

// Values go by position and must follow the member order of Profile; two swapped numbers of the
// same type would still compile.
constexpr std::array<Profile, 4> kProfiles = {{
    {"easy", 10, 20, 2, 5, 5, 10, ladder(10, 10, 20, 50, 100, 200), false, 0, 0, 0, 0, 1000000000},
    {"medium", 8, 18, 3, 50, 10, 100, ladder(10, 10, 20, 50, 100, 200), true, 50, 50, 0, 0, 46000},
    {"hard",
        6,
        15,
        4,
        100,
        15,
        200,
        ladder(15, 20, 25, 50, 100, 200),
        false,
        0,
        0,
        5000,
        100,
        46000},
    {"insame",
        4,
        12,
        4,
        200,
        20,
        300,
        ladder(40, 50, 100, 200, 300, 500),
        true,
        500,
        200,
        5000,
        200,
        45000},
}};

// The largest answer slot a task can show at the limit of the operand base: the largest
// result, plus the largest offset (R(5 * 200 + 1)), plus one raise per de-duplication pass.
constexpr std::int64_t largestSlot(const Profile &p)
{
    // Widened to 64 bits first, so that a product beyond 32 bits can still be computed and
    // compared.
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
    // For hard this is 46100 * 46100 + 1001 + 16 = 2125211017, about 22 million below the 32-bit
    // maximum.
    return result + 1001 + 16;
}

constexpr bool fitsAtLimit(const Profile &p)
{
    constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
    return largestSlot(p) <= max && std::int64_t{p.operandBaseLimit} + p.dividendSpan <= max
        && std::int64_t{p.operandBaseLimit} + p.baseGrowth <= max;
}

static_assert(std::ranges::all_of(kProfiles, fitsAtLimit));

} // namespace

const Profile *findProfile(std::string_view difficultyKey)
{
    for (const Profile &p : kProfiles) {
        if (p.key == difficultyKey)
            return &p;
    }
    return nullptr;
}

const Profile &playedProfile(std::string_view difficultyKey)
{
    if (const Profile *p = findProfile(difficultyKey))
        return *p;
    // Dereferenced unchecked, so the row for kDefaultDifficulty must stay in the table.
    return *findProfile(kDefaultDifficulty);
}

} // namespace talo
