#pragma once
// The game window's own colours. Internal to the ui layer.

#include <QColor>
#include <QPalette>

namespace talo::ui
{

namespace colours
{
inline const QColor kWhite(255, 255, 255);
inline const QColor kText(0, 0, 0);
inline const QColor kRightMark(115, 226, 111);
inline const QColor kWrongMark(255, 0, 0);
} // namespace colours

// Every role of every group from the game's own table, the classic light look: a background
// the game sets always comes with the text colour made for it, so a dark desktop palette
// cannot put light text on the game's white. Menus and dialogs keep the desktop's colours.
QPalette gamePalette();

} // namespace talo::ui
