/*
 * Holds the fixed German texts, disc colours and button positions for the levels in one table, and
 * looks a page up by the level's key. The table is built at compile time, where it is also checked
 * against the core's list of levels. Points, seconds and lives are not in it, since they come from
 * the level's profile.
 */
#include "ui/level_pages.h"

#include "core/levels.h"

#include <algorithm>

namespace talo::ui
{
namespace
{

// The blanks at the ends and the doubled ones after "*" and "/" are part of the texts.
constexpr LevelPage kPages[] = {
    {.level = "easy",
        .submenu = u"Einfach",
        .infoItem = u"Info über Einfach",
        .disc = Disc::Green,
        .title = u"Talo Zezez auf Einfach Information",
        .startX = 150,
        .cancelX = 230,
        .secondLineWidth = 290,
        .pointsLineStart = u"Auf einfach bekommst du pro richtige Aufgabe",
        .operatorsLine = u"Und es kommen nur + und - Aufgaben dran."},
    {.level = "medium",
        .submenu = u"Normal ",
        .infoItem = u"Info über Normal",
        .disc = Disc::Yellow,
        .title = u"Talo Zezez auf Normal Information",
        .startX = 150,
        .cancelX = 230,
        .secondLineWidth = 300,
        .pointsLineStart = u"Auf Normal bekommst du pro richtige Aufgabe",
        .operatorsLine = u"Und es kommen nur +, - und * Aufgaben dran."},
    {.level = "hard",
        .submenu = u"Schwer",
        .infoItem = u"Info über Schwer",
        .disc = Disc::Red,
        .title = u"Talo Zezez auf Schwer Information",
        .startX = 150,
        .cancelX = 230,
        .secondLineWidth = 300,
        .pointsLineStart = u"Auf Schwer bekommst du pro richtige Aufgabe",
        .operatorsLine = u"Und es kommen + - *  und /  Aufgaben dran."},
    {.level = "insame",
        .submenu = u"Unmöglich",
        .infoItem = u"Infos über Unmöglich",
        .disc = Disc::Black,
        .title = u"Talo Zezez aur Unglaublich Information",
        .startX = 240,
        .cancelX = 320,
        .secondLineWidth = 300,
        .pointsLineStart = u"Auf Unglaublich bekommst du pro richtige Aufgabe",
        .operatorsLine = u"Und es kommen + - *  und /  Aufgaben dran."},
};

// A level without its page would have no submenu and no info window.
static_assert(std::ranges::all_of(kLevels, [](const Level &level) {
    // Exactly one, not at least one: of two pages with the same key the lookup would only find the
    // first. The check runs from levels to pages, so a page whose key fits no level still
    // compiles.
    return std::ranges::count(kPages, level.key, &LevelPage::level) == 1;
}));

} // namespace

// The result points into the static table, so it stays valid and must not be deleted.
const LevelPage *findLevelPage(std::string_view level)
{
    // Keys are compared exactly, including upper and lower case.
    const auto it = std::ranges::find(kPages, level, &LevelPage::level);
    return it == std::end(kPages) ? nullptr : &*it;
}

} // namespace talo::ui
