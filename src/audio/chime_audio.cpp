/*
 * Plays short sounds by mixing them in an SDL callback. loadSound() converts a wave to the
 * device's format and stores it by number, playSound() rewinds and marks it, and mix() adds the
 * marked sounds together on the audio thread. Both threads use sounds_, so the owner's side takes
 * the device lock while the device is open. closeWhileSilent() gives up the device but keeps the
 * audio subsystem, and the next loadSound() opens the device again.
 */
#include "audio/chime_audio.h"
#include "audio/sdl_start.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace talo::audio
{
namespace
{

// The same output the music module opens, so a chime sounds alike with music on or off.
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kChunkFrames = 1024;

// The wave converted to the device's format, or empty when SDL cannot read it.
std::vector<std::int16_t> decodeWave(
    std::span<const unsigned char> waveFile, const SDL_AudioSpec &to)
{
    // SDL takes the size as an int, so a larger wave would not survive the cast.
    if (waveFile.empty() || waveFile.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    SDL_RWops *source = SDL_RWFromConstMem(waveFile.data(), static_cast<int>(waveFile.size()));
    if (source == nullptr)
        return {};
    SDL_AudioSpec from{};
    Uint8 *buffer = nullptr;
    Uint32 length = 0;
    // The 1 hands `source` to SDL, which frees it even when loading fails.
    if (SDL_LoadWAV_RW(source, 1, &from, &buffer, &length) == nullptr)
        return {};
    std::vector<std::int16_t> samples;
    SDL_AudioCVT cvt;
    const int built = SDL_BuildAudioCVT(
        &cvt, from.format, from.channels, from.freq, to.format, to.channels, to.freq);
    // SDL converts in place, so the buffer must hold the largest intermediate size: 80,000 bytes
    // with a len_mult of 4 need 320,000. The division keeps that product within an int.
    if (built >= 0 && length <= static_cast<Uint32>(INT_MAX / std::max(cvt.len_mult, 1))) {
        std::vector<Uint8> work(std::size_t(length) * std::size_t(std::max(cvt.len_mult, 1)));
        std::memcpy(work.data(), buffer, length);
        cvt.buf = work.data();
        cvt.len = static_cast<int>(length);
        if (built == 0 || SDL_ConvertAudio(&cvt) == 0) {
            // A result of 0 from SDL_BuildAudioCVT means the formats already match; len_cvt is
            // then never filled in.
            const int converted = built == 0 ? cvt.len : cvt.len_cvt;
            samples.resize(std::size_t(converted) / sizeof(std::int16_t));
            std::memcpy(samples.data(), work.data(), samples.size() * sizeof(std::int16_t));
        }
    }
    SDL_FreeWAV(buffer);
    return samples;
}

} // namespace

ChimeAudio::~ChimeAudio()
{
    releaseAll();
}

bool ChimeAudio::openOutput()
{
    return openSdlOutput(outputOpen_, [this] {
        return openDevice();
    });
}

// Does nothing when the device is already open, so loadSound() can call it each time.
bool ChimeAudio::openDevice()
{
    if (!outputOpen_)
        return false;
    if (device_ != 0)
        return true;
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = kChannels;
    want.samples = kChunkFrames;
    want.callback = mix;
    want.userdata = this;
    // No changes allowed: SDL converts, so the samples are always 16-bit at this rate.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &spec_, 0);
    if (device_ == 0)
        return false;
    // SDL opens a device paused; without this the callback would never run.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void ChimeAudio::setSilenceHandler(std::function<void()> handler)
{
    silenceHandler_ = std::move(handler);
}

void ChimeAudio::mix(void *self, Uint8 *stream, int length)
{
    auto *audio = static_cast<ChimeAudio *>(self);
    // Counts single samples over both channels: 1024 stereo frames are 4096 bytes, so 2048
    // samples.
    const std::size_t count = std::size_t(length) / sizeof(std::int16_t);
    std::memset(stream, 0, std::size_t(length)); // silence in signed 16-bit
    bool stopped = false;
    for (auto &[number, sound] : audio->sounds_) {
        if (!sound.playing)
            continue;
        // With 2048 samples per call, a sound of 5000 is taken as 2048, 2048 and 904, and stops in
        // the third call.
        const std::size_t take = std::min(count, sound.samples.size() - sound.next);
        for (std::size_t at = 0; at < take; ++at) {
            std::int16_t mixed;
            std::memcpy(&mixed, stream + at * sizeof mixed, sizeof mixed);
            // The sum is formed as an int, so 30000 + 10000 is cut to 32767 instead of wrapping to
            // a negative value.
            mixed = static_cast<std::int16_t>(
                std::clamp(mixed + sound.samples[sound.next + at], -32768, 32767));
            std::memcpy(stream + at * sizeof mixed, &mixed, sizeof mixed);
        }
        sound.next += take;
        if (sound.next >= sound.samples.size()) {
            sound.playing = false;
            stopped = true;
        }
    }
    // Called once per buffer, however many sounds ended. This is the audio thread, so the handler
    // must not close the device itself: closing waits for this thread.
    if (stopped && audio->silenceHandler_)
        audio->silenceHandler_();
}

void ChimeAudio::closeWhileSilent()
{
    if (device_ == 0)
        return;
    SDL_LockAudioDevice(device_);
    // mix() only ever clears `playing`, so an answer of silence still holds after the unlock,
    // until the next playSound().
    const bool sounding = std::any_of(sounds_.begin(), sounds_.end(), [](const auto &entry) {
        return entry.second.playing;
    });
    SDL_UnlockAudioDevice(device_);
    if (sounding)
        return;
    // The chime is loaded anew before every play, so nothing that stopped is needed again.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    sounds_.clear();
}

void ChimeAudio::loadSound(int number, std::span<const unsigned char> waveFile)
{
    if (!openDevice())
        return;
    // Decoded before taking the lock, so the audio thread is not held up meanwhile.
    std::vector<std::int16_t> samples = decodeWave(waveFile, spec_);
    SDL_LockAudioDevice(device_);
    sounds_.erase(number); // a reload stops the copy still sounding
    // An unreadable wave leaves no entry, and playSound() then finds nothing to start.
    if (!samples.empty())
        sounds_[number].samples = std::move(samples);
    SDL_UnlockAudioDevice(device_);
}

void ChimeAudio::playSound(int number)
{
    if (device_ == 0)
        return;
    SDL_LockAudioDevice(device_);
    // A second play restarts the sound instead of layering a second copy over it.
    if (auto it = sounds_.find(number); it != sounds_.end()) {
        it->second.next = 0;
        it->second.playing = true;
    }
    SDL_UnlockAudioDevice(device_);
}

void ChimeAudio::releaseAll()
{
    if (!outputOpen_)
        return;
    // Closing ends the callback first; only then can sounds_ be cleared without the lock.
    if (device_ != 0)
        SDL_CloseAudioDevice(device_);
    device_ = 0;
    sounds_.clear();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    outputOpen_ = false;
}

} // namespace talo::audio
