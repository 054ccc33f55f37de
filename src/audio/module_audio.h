#pragma once
// The game's audio: loads an audio module on a worker thread, so neither the libraries nor the
// device delay the first window. The sound module (plain SDL2) plays the chime; the music
// module (SDL2_mixer with its decoders and MIDI synthesiser) loads only once music is asked
// for and then plays the sounds too. Without a module or a device every call does nothing and
// the game runs silently.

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

// Where a module is looked for: the installed folder, then beside the running executable.
std::vector<std::string> moduleCandidates(const std::string &fileName);
std::vector<std::string> soundModuleCandidates();
std::vector<std::string> musicModuleCandidates();

class ModuleAudio final : public Audio
{
public:
    explicit ModuleAudio(
        std::vector<std::string> soundModules, std::vector<std::string> musicModules = {});
    ~ModuleAudio() override; // releases everything
    ModuleAudio(const ModuleAudio &) = delete;
    ModuleAudio &operator=(const ModuleAudio &) = delete;

    // Loads a module (the music module when music was asked for already), opens the output
    // and media playback on a worker thread. `wake` is called on that thread once done, and
    // on the audio thread whenever playback stops; the owner answers each call with settle()
    // on the game thread.
    void start(std::function<void()> wake);

    // On the game thread: takes the loaded module over, plays the music asked for meanwhile,
    // and closes the device while nothing sounds.
    void settle();

    // Music asked for before the music module is ready waits for it (also before start());
    // the sound module gives way to it. A sound waits for a module still loading, and is not
    // heard before start().
    void loadMusic(int player, const std::string &path) override;
    void playMusic(int player) override;
    void loadSound(int number, std::span<const unsigned char> waveFile) override;
    void playSound(int number) override;

    // Stops everything and closes the device; waits for a start still running.
    void releaseAll();

    // Whether a module came up (after settle() or a sound), and whether it is the music one.
    bool loaded() const { return device_ != nullptr; }
    bool musicLoaded() const { return device_ != nullptr && hasMusic_; }

private:
    struct MusicCall {
        int player;
        std::optional<std::string> path; // load when set, else play
    };

    void load(bool music);
    bool musicPossible() const;
    void askMusic(MusicCall call);
    // The device once the worker is done, with the music asked for handed to it; null while
    // a worker runs, and without a module.
    AudioDevice *takeOver(bool waitForIt);

    std::vector<std::string> soundModules_;
    std::vector<std::string> musicModules_;
    std::function<void()> wake_;
    std::thread worker_;
    std::atomic<bool> done_{false};
    bool started_ = false;
    bool loading_ = false; // a worker runs or has not been joined
    bool loadingMusic_ = false;
    bool musicTried_ = false;
    bool hasMusic_ = false; // device_ is the music module's
    AudioDevice *loadedDevice_ = nullptr; // written by the worker before done_
    std::unique_ptr<AudioDevice> device_;
    std::vector<MusicCall> pendingMusic_;
};

} // namespace talo::audio
