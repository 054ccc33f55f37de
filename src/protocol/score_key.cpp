#include "protocol/score_key.h"

#include "protocol/protocol.h"

#include <crypt.h>

#include <algorithm>
#include <memory>

#ifndef TALO_SCORE_KEY_TEXT
#error "TALO_SCORE_KEY_TEXT comes from the TALO_SCORE_KEY cache variable"
#endif

namespace talo::protocol
{

namespace
{

constexpr std::string_view kKeyText = TALO_SCORE_KEY_TEXT;
static_assert(kKeyText.size() == kScoreKeyTextLength && hasSalt(kKeyText),
    "TALO_SCORE_KEY must have five characters and begin with two crypt(3) salt characters");

} // namespace

const std::string_view kDefaultScoreKeyText = kKeyText;

std::string scoreKey(std::string_view keyInput, std::string_view scoreKeyText)
{
    // crypt(3) reads only the counted characters, and a NUL would end the key early, so pass
    // at most those.
    const std::string salt = saltOf(scoreKeyText);
    const std::string key(keyInput.substr(0, kKeyInputCounted));
    // 32 KB, zeroed once per thread and reused: the server checks a key per submission, and
    // allocating and clearing it each time added about a fifth to the crypt.
    thread_local const auto work = std::make_unique<crypt_data>();
    const char *result = crypt_rn(key.c_str(), salt.c_str(), work.get(), sizeof(crypt_data));
    if (result == nullptr || result[0] == '*')
        return {};
    std::string out(result);
    return out.size() == kScoreKeyLength ? out : std::string{};
}

} // namespace talo::protocol
