/*
 * Hands out the chime's constant bytes as a span that neither copies nor owns them.
 */
#include "audio/expiry_sound.h"

#include <cstddef>

namespace talo::audio
{
namespace detail
{
extern const unsigned char kExpiryWave[];
extern const std::size_t kExpiryWaveSize;
} // namespace detail

std::span<const unsigned char> expirySound()
{
    return {detail::kExpiryWave, detail::kExpiryWaveSize};
}

} // namespace talo::audio
