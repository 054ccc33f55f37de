#include "net/score_key.h"

#include <crypt.h>

#include <algorithm>
#include <memory>

namespace talo::net
{

std::string scoreKey(std::string_view keyInput, std::string_view scoreKeyText)
{
    // crypt(3) reads only the counted characters, and a NUL would end the key early, so pass
    // at most those.
    const std::string salt = protocol::saltOf(scoreKeyText);
    const std::string key(keyInput.substr(0, protocol::kKeyInputCounted));
    // 32 KB, zeroed once per thread and reused: the server checks a key per submission, and
    // allocating and clearing it each time added about a fifth to the crypt.
    thread_local const auto work = std::make_unique<crypt_data>();
    const char *result = crypt_rn(key.c_str(), salt.c_str(), work.get(), sizeof(crypt_data));
    if (result == nullptr || result[0] == '*')
        return {};
    std::string out(result);
    return out.size() == protocol::kScoreKeyLength ? out : std::string{};
}

} // namespace talo::net
