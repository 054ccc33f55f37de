#pragma once
// Identifiers of the windows, menus and controls; the events carry them.

#include "core/ports.h"

#include <array>

namespace talo::id
{

inline constexpr int kGameWindow = 4;
inline constexpr int kGameMenu = 9;
inline constexpr int kTaskField = 23;
inline constexpr int kFirstAnswerButton = 24;
inline constexpr int kLastAnswerButton = kFirstAnswerButton + kSlotCount - 1;
inline constexpr int kLastTaskField = 39;
inline constexpr int kTaskLabel = 40;
inline constexpr int kLastTaskLabel = 41;
inline constexpr int kGameStatusBar = 73;

// The info windows 5 to 8, their buttons and the level menu items: core/levels.h.

inline constexpr int kHighscoreWindow = 81;
inline constexpr int kHighscoreMenu = 74;
inline constexpr int kHighscoreHeading = 82;
// Row of rank 1 first: 84 before 83 is how the window has always been numbered.
inline constexpr std::array<int, 10> kHighscoreRows{84, 83, 85, 86, 87, 88, 89, 90, 91, 92};

inline constexpr int kMenuHelp = 19;
inline constexpr int kMenuChangeName = 20;
inline constexpr int kMenuHighscore = 21;
inline constexpr int kMenuWebsite = 22;
inline constexpr int kMenuMusicOn = 101;
inline constexpr int kMenuMusicOff = 102;
inline constexpr int kMenuQuitGame = 97;
inline constexpr int kMenuHighscoreInfo = 98;
inline constexpr int kMenuCloseHighscore = 99;
inline constexpr int kMenuFullHighscore = 100;

} // namespace talo::id
