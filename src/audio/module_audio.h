#pragma once
// The game's audio: loads the audio module (which links SDL2_mixer) on a worker thread, so
// neither the libraries nor the device delay the first window. Without the module or a device
// every call does nothing and the game runs silently.

#include "audio/audio_device.h"
#include "core/ports.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace talo::audio
{

// Where the module is looked for: the installed folder, then beside the running executable.
std::vector<std::string> moduleCandidates();

class ModuleAudio final : public Audio
{
public:
    explicit ModuleAudio(std::vector<std::string> candidates);
    ~ModuleAudio() override; // releases everything
    ModuleAudio(const ModuleAudio &) = delete;
    ModuleAudio &operator=(const ModuleAudio &) = delete;

    // Loads the module, opens the output and then media playback on a worker thread. `wake`
    // is called on that thread once done, and on the audio thread whenever playback stops;
    // the owner answers each call with settle() on the game thread.
    void start(std::function<void()> wake);

    // On the game thread: takes the loaded module over, plays the music asked for meanwhile,
    // and closes the device while nothing sounds.
    void settle();

    // Music asked for before the module is ready waits for it (also before start()); a sound
    // waits for a module still loading, and is not heard before start().
    void loadMusic(int player, const std::string &path) override;
    void playMusic(int player) override;
    void loadSound(int number, std::span<const unsigned char> waveFile) override;
    void playSound(int number) override;

    // Stops everything and closes the device; waits for a start still running.
    void releaseAll();

    // Whether the module came up (after settle() or a sound).
    bool loaded() const { return device_ != nullptr; }

private:
    struct MusicCall {
        int player;
        std::optional<std::string> path; // load when set, else play
    };

    // The device once the worker is done; null while it runs, and without a module.
    AudioDevice *takeOver(bool waitForIt);

    std::vector<std::string> candidates_;
    std::thread worker_;
    std::atomic<bool> done_{false};
    bool started_ = false;
    bool taken_ = false;
    AudioDevice *loadedDevice_ = nullptr; // written by the worker before done_
    std::unique_ptr<AudioDevice> device_;
    std::vector<MusicCall> pendingMusic_;
};

} // namespace talo::audio
