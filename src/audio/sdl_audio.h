#pragma once
// Music and sounds on SDL2_mixer. Nothing here reports a failure: without an audio device,
// a decoder or a file, the calls do nothing and the game goes on silently.

#include "core/ports.h"

#include <map>
#include <span>
#include <string>

struct _Mix_Music;
struct Mix_Chunk;

namespace talo::audio
{

class SdlAudio final : public Audio
{
public:
    SdlAudio() = default;
    ~SdlAudio() override; // releases everything
    SdlAudio(const SdlAudio &) = delete;
    SdlAudio &operator=(const SdlAudio &) = delete;

    // Opens the default audio device. False when there is none; then every later call is a
    // no-op.
    bool openOutput();
    // Starts the MIDI and MP3 decoders and points MIDI at the system's General MIDI
    // soundfont. Call after openOutput(). False when no decoder came up (music stays off).
    bool openMedia();

    void loadMusic(int player, const std::string &path) override;
    void playMusic(int player) override; // once, from the beginning
    void loadSound(int number, std::span<const unsigned char> waveFile) override;
    void playSound(int number) override; // once, from the beginning, at full volume

    // Stops and frees every player and sound, closes the device. Safe to call twice.
    void releaseAll();

    bool outputOpen() const { return outputOpen_; }
    bool mediaOpen() const { return mediaOpen_; }

private:
    struct Sound {
        Mix_Chunk *chunk = nullptr;
        int channel = -1; // the channel it last started on
    };

    void freeSound(Sound &sound);

    bool outputOpen_ = false;
    bool mediaOpen_ = false;
    std::map<int, _Mix_Music *> players_;
    std::map<int, Sound> sounds_;
};

} // namespace talo::audio
