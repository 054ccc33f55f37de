#pragma once
// What the player sees of each level: its submenu in the game menu and its info window.

#include "ui/icons.h"

#include <string_view>

namespace talo::ui
{

struct LevelPage {
    std::string_view level; // the key of the core's level row
    // The submenu and its info item; the choose item is "Auswählen" for every level.
    const char16_t *submenu;
    const char16_t *infoItem;
    Disc disc;
    // The info window: title, the x of its two buttons, the width of its second line. The
    // lines with points, seconds and lives take their numbers from the level's profile.
    const char16_t *title;
    int startX;
    int cancelX;
    int secondLineWidth;
    const char16_t *pointsLineStart; // followed by " <points> Punkte. "
    const char16_t *operatorsLine;
};

// Nothing for a key that names no level.
const LevelPage *findLevelPage(std::string_view level);

} // namespace talo::ui
