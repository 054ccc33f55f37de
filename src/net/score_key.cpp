#include "net/score_key.h"

#include <crypt.h>

#include <algorithm>
#include <memory>

namespace talo::net
{

std::string pointsText(std::int32_t points)
{
    return std::to_string(points);
}

std::string encodeName(std::string_view name)
{
    static constexpr std::string_view kKept = "-_.!~*'()/?:@$,";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size() * 3);
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        const bool alnum =
            (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
        if (alnum || (b < 0x80 && kKept.find(c) != std::string_view::npos)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string scoreKey(std::string_view keyInput, std::string_view scoreKeyText)
{
    // A missing salt character counts as 'A'; crypt(3) also reads only eight key characters,
    // and a NUL would end the key early, so pass at most those.
    std::string salt(scoreKeyText.substr(0, 2));
    while (salt.size() < 2)
        salt.push_back('A');
    const std::string key(keyInput.substr(0, std::min<std::size_t>(keyInput.size(), 8)));
    // 32 KB, zeroed once per thread and reused: the server checks a key per submission, and
    // allocating and clearing it each time added about a fifth to the crypt.
    thread_local const auto work = std::make_unique<crypt_data>();
    const char *result = crypt_rn(key.c_str(), salt.c_str(), work.get(), sizeof(crypt_data));
    if (result == nullptr || result[0] == '*')
        return {};
    std::string out(result);
    return out.size() == 13 ? out : std::string{};
}

} // namespace talo::net
