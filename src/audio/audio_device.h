#pragma once
// What the audio module hands the game: the game reaches SDL2_mixer only through this, so its
// libraries load after the window is up instead of before main().

#include "core/ports.h"

#include <functional>

namespace talo::audio
{

class AudioDevice : public Audio
{
public:
    // Opens the default audio device. False when there is none; then every later call is a
    // no-op.
    virtual bool openOutput() = 0;
    // Starts the MIDI and MP3 decoders. Call after openOutput(). False when no decoder came
    // up (music stays off).
    virtual bool openMedia() = 0;
    // Closes the device while no music plays and no sound sounds, which ends SDL's audio
    // thread; the next load opens it again.
    virtual void closeWhileSilent() = 0;
    // Called on the audio thread whenever music or a sound stops, so the owner can close the
    // device from its own thread. Set before openOutput().
    virtual void setSilenceHandler(std::function<void()> handler) = 0;
    // Stops and frees every player and sound, closes the device. Safe to call twice.
    virtual void releaseAll() = 0;
};

// The module's two exported symbols: its interface version, and the factory of the device.
inline constexpr int kModuleAbi = 1;
inline constexpr const char *kModuleAbiSymbol = "talo_audio_module_abi";
inline constexpr const char *kModuleCreateSymbol = "talo_audio_module_create";
using CreateDevice = AudioDevice *();

} // namespace talo::audio
