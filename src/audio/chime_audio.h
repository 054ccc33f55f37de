#pragma once
// Sounds on plain SDL2, without SDL2_mixer: the game with its music off needs nothing else,
// and the mixer would bring its music decoders, a MIDI synthesiser and their libraries along.
// Music calls do nothing here. Nothing reports a failure: without a device or with a bad
// wave the calls do nothing.

#include "audio/audio_device.h"

#include <SDL_audio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace talo::audio
{

class ChimeAudio final : public AudioDevice
{
public:
    ChimeAudio() = default;
    ~ChimeAudio() override; // releases everything
    ChimeAudio(const ChimeAudio &) = delete;
    ChimeAudio &operator=(const ChimeAudio &) = delete;

    bool openOutput() override;
    bool openMedia() override { return false; } // no decoders here
    void closeWhileSilent() override;
    void setSilenceHandler(std::function<void()> handler) override;

    void loadMusic(int, const std::string &) override { }
    void playMusic(int) override { }
    void loadSound(int number, std::span<const unsigned char> waveFile) override;
    void playSound(int number) override; // once, from the beginning, at full volume

    void releaseAll() override;

    bool deviceOpen() const { return device_ != 0; }
    // The format the device plays, once open.
    const SDL_AudioSpec &spec() const { return spec_; }

private:
    struct Sound {
        std::vector<std::int16_t> samples; // in the device's format
        std::size_t next = 0; // the next sample to play
        bool playing = false;
    };

    bool openDevice();
    static void mix(void *self, Uint8 *stream, int length);

    bool outputOpen_ = false;
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec spec_{};
    std::function<void()> silenceHandler_;
    std::map<int, Sound> sounds_; // shared with the audio thread under the device's lock
};

} // namespace talo::audio
