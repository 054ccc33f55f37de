#pragma once
// The "time is up" chime, built into the executable from assets/expiry.wav.

#include <span>

namespace talo::audio
{

// The sound number the countdown loads and plays the chime under.
inline constexpr int kExpirySoundNumber = 44;

// The complete RIFF WAVE file: 80,300 bytes, PCM mono 16 bit at 22,050 Hz.
std::span<const unsigned char> expirySound();

} // namespace talo::audio
