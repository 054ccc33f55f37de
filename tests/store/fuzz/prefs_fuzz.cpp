// libFuzzer entry: any bytes as the content of Info.prefs.
#include "../prefs_properties.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string broken = talo::testing::checkPrefsProperties(
        std::string_view(reinterpret_cast<const char *>(data), size));
    // An empty string means no property was broken. Otherwise abort makes libFuzzer report a crash
    // and keep the input, with the message on stderr.
    if (!broken.empty()) {
        std::fprintf(stderr, "%s\n", broken.c_str());
        std::abort();
    }
    return 0;
}
