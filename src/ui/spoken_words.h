#pragma once
// Tasks and solutions as a screen reader should say them: speech engines read "/" and "*" as
// punctuation ("Schrägstrich", "Stern"), so the operators become German words. Internal to the
// ui layer.

#include <QString>

namespace talo::ui
{

// "274/75" -> "274 geteilt durch 75", "12 * 7 = 84" -> "12 mal 7 gleich 84", "0 - 5 = -5" ->
// "0 minus 5 gleich minus 5". Anything else passes through as it is.
QString inWords(const QString &arithmetic);

} // namespace talo::ui
