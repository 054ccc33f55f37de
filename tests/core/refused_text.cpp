// Compiled by a test only: a text with a letter Windows-1252 cannot hold must not build.
#include "core/cp1252.h"

using namespace talo::cp1252::literals;

#ifdef TALO_REFUSED_TEXT
const char *const kText = "Łukasz wird weiter für den Highscore verwendet"_cp1252;
#else
const char *const kText = "Lukas wird weiter für den Highscore verwendet"_cp1252;
#endif
