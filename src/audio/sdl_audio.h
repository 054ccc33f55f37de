#pragma once
// Music and sounds on SDL2_mixer. Nothing here reports a failure: without an audio device,
// a decoder or a file, the calls do nothing and the game goes on silently.

#include "audio/audio_device.h"

#include <functional>

#include <map>
#include <span>
#include <string>

struct _Mix_Music;
struct Mix_Chunk;

namespace talo::audio
{

class SdlAudio final : public AudioDevice
{
public:
    SdlAudio() = default;
    ~SdlAudio() override; // releases everything
    SdlAudio(const SdlAudio &) = delete;
    SdlAudio &operator=(const SdlAudio &) = delete;

    bool openOutput() override;
    // Also points MIDI at the system's General MIDI soundfont.
    bool openMedia() override;
    void closeWhileSilent() override;
    void setSilenceHandler(std::function<void()> handler) override;

    void loadMusic(int player, const std::string &path) override;
    void playMusic(int player) override; // once, from the beginning
    void loadSound(int number, std::span<const unsigned char> waveFile) override;
    void playSound(int number) override; // once, from the beginning, at full volume

    void releaseAll() override;

    // An output was found at openOutput(); the device itself may be closed while silent.
    bool outputOpen() const { return outputOpen_; }
    bool deviceOpen() const { return deviceOpen_; }
    bool mediaOpen() const { return mediaOpen_; }

private:
    struct Sound {
        Mix_Chunk *chunk = nullptr;
        int channel = -1; // the channel it last started on
    };

    void freeSound(Sound &sound);
    bool openDevice();
    void freeAll();
    static void playbackStopped(int channel = -1);

    bool outputOpen_ = false;
    bool deviceOpen_ = false;
    std::function<void()> silenceHandler_;
    bool mediaOpen_ = false;
    std::map<int, _Mix_Music *> players_;
    std::map<int, Sound> sounds_;
};

} // namespace talo::audio
