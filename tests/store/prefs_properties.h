#pragma once
// What must hold for any bytes handed to the preferences parser. Shared by the unit tests and
// the fuzzer, which aborts on the first broken rule.

#include <string>
#include <string_view>

namespace talo::testing
{

// The empty text when every rule holds, else which rule broke.
std::string checkPrefsProperties(std::string_view bytes);

} // namespace talo::testing
