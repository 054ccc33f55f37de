/*
 * Provides audio through modules that a worker thread loads, so the caller need not wait for their
 * libraries. load() starts the worker; takeOver() joins it, adopts its device and replays the
 * queued music calls. Music calls are queued and only check on a load, while sound calls and
 * releaseAll() wait for it. The sound module gives way to the music module once music is asked
 * for. While a load runs, loadedDevice_ belongs to the worker.
 */
#include "audio/module_audio.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <utility>

#ifndef TALO_AUDIO_MODULE_FROM_BINDIR
#define TALO_AUDIO_MODULE_FROM_BINDIR "../lib/talo-zezez"
#endif
#ifndef TALO_AUDIO_MODULE_NAME
#define TALO_AUDIO_MODULE_NAME "talo-zezez-audio.so"
#endif
#ifndef TALO_MUSIC_MODULE_NAME
#define TALO_MUSIC_MODULE_NAME "talo-zezez-music.so"
#endif

namespace talo::audio
{
namespace
{

AudioDevice *loadDevice(const std::vector<std::string> &candidates)
{
    for (const std::string &path : candidates) {
        // RTLD_NOW makes a missing library or symbol fail here, where the next candidate can still
        // be tried, instead of at a later call.
        void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            continue;
        // A module of another build could disagree on the interface; skip it.
        const auto *abi = static_cast<const int *>(::dlsym(module, kModuleAbiSymbol));
        auto *create = reinterpret_cast<CreateDevice *>(::dlsym(module, kModuleCreateSymbol));
        if (abi != nullptr && *abi == kModuleAbi && create != nullptr)
            return create(); // the module stays loaded for the rest of the process
        ::dlclose(module);
    }
    return nullptr;
}

} // namespace

std::vector<std::string> moduleCandidates(const std::string &fileName)
{
    // The installed place first, then beside the executable as in the build tree; both are
    // found from the executable, so an unpacked or moved tree loads its own module.
    std::vector<std::string> paths;
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string folder(self, static_cast<std::size_t>(length));
        // Keeps the last slash: "/opt/x/bin/talo" becomes "/opt/x/bin/", and the installed module
        // is then sought under "/opt/x/bin/../lib/talo-zezez/".
        folder.erase(folder.rfind('/') + 1);
        paths.push_back(folder + TALO_AUDIO_MODULE_FROM_BINDIR "/" + fileName);
        paths.push_back(folder + fileName);
    }
    return paths;
}

std::vector<std::string> soundModuleCandidates()
{
    return moduleCandidates(TALO_AUDIO_MODULE_NAME);
}

std::vector<std::string> musicModuleCandidates()
{
    return moduleCandidates(TALO_MUSIC_MODULE_NAME);
}

ModuleAudio::ModuleAudio(
    std::vector<std::string> soundModules, std::vector<std::string> musicModules)
    : soundModules_(std::move(soundModules))
    , musicModules_(std::move(musicModules))
{
}

ModuleAudio::~ModuleAudio()
{
    releaseAll();
}

void ModuleAudio::start(std::function<void()> wake)
{
    if (started_)
        return;
    started_ = true;
    wake_ = std::move(wake);
    // Music asked for before the start goes straight to the music module, without loading the
    // sound module first.
    load(!pendingMusic_.empty() && !musicModules_.empty());
}

// The previous worker must have been joined: assigning to a thread that is still joinable ends the
// process.
void ModuleAudio::load(bool music)
{
    // Never reset, so the music module is tried once at most.
    musicTried_ = musicTried_ || music;
    loadingMusic_ = music;
    loading_ = true;
    done_.store(false, std::memory_order_relaxed);
    worker_ =
        std::thread([this, wake = wake_, &candidates = music ? musicModules_ : soundModules_] {
            AudioDevice *device = loadDevice(candidates);
            if (device != nullptr) {
                device->setSilenceHandler(wake);
                if (device->openOutput())
                    device->openMedia();
            }
            // A device whose output did not open is handed over too; its calls then do nothing.
            loadedDevice_ = device;
            // Pairs with the acquire in takeOver(), which joins without a long wait once it sees
            // this flag.
            done_.store(true, std::memory_order_release);
            if (wake)
                wake();
        });
}

// Returns null while a load is running. When a sound call waits with music queued, the first round
// joins the sound module's worker and starts the music load; the second joins that one and replays
// the queue.
AudioDevice *ModuleAudio::takeOver(bool waitForIt)
{
    for (;;) {
        if (loading_ && (waitForIt || done_.load(std::memory_order_acquire))) {
            worker_.join();
            loading_ = false;
            if (loadedDevice_ != nullptr) {
                device_.reset(loadedDevice_);
                hasMusic_ = loadingMusic_;
            } else if (device_ != nullptr) {
                device_->openOutput(); // no music module: the sounds stay where they were
            }
            loadedDevice_ = nullptr;
            loadingMusic_ = false;
        }
        if (loading_ || pendingMusic_.empty() || !started_)
            break;
        if (hasMusic_) {
            // The music asked for meanwhile starts now, in the order asked.
            std::vector<MusicCall> pending = std::move(pendingMusic_);
            pendingMusic_.clear();
            for (const MusicCall &call : pending) {
                if (call.path)
                    device_->loadMusic(call.player, *call.path);
                else
                    device_->playMusic(call.player);
            }
            break;
        }
        // The music module was tried and failed, so the queue is dropped; otherwise the loop would
        // load it again.
        if (!musicPossible()) {
            pendingMusic_.clear();
            break;
        }
        // One output at a time: the sound module lets go of it before the music module opens.
        if (device_ != nullptr)
            device_->releaseAll();
        load(true);
    }
    return loading_ ? nullptr : device_.get();
}

// Also true before start() and during the music load, so calls made then are queued and not lost.
bool ModuleAudio::musicPossible() const
{
    return hasMusic_ || (!musicModules_.empty() && (!musicTried_ || (loading_ && loadingMusic_)));
}

void ModuleAudio::askMusic(MusicCall call)
{
    if (!musicPossible())
        return;
    pendingMusic_.push_back(std::move(call));
    takeOver(false);
}

void ModuleAudio::settle()
{
    // Also adopts a load that has finished; while one is running, no device is touched.
    if (AudioDevice *device = takeOver(false))
        device->closeWhileSilent();
}

void ModuleAudio::loadMusic(int player, const std::string &path)
{
    askMusic({player, path});
}

void ModuleAudio::playMusic(int player)
{
    askMusic({player, std::nullopt});
}

void ModuleAudio::loadSound(int number, std::span<const unsigned char> waveFile)
{
    // Waits for a running load, since a sound, unlike music, is not queued and would be lost.
    if (AudioDevice *device = takeOver(true))
        device->loadSound(number, waveFile);
}

void ModuleAudio::playSound(int number)
{
    if (AudioDevice *device = takeOver(true))
        device->playSound(number);
}

void ModuleAudio::releaseAll()
{
    // Emptied first, or takeOver() could load the music module just to release it.
    pendingMusic_.clear();
    if (AudioDevice *device = takeOver(true))
        device->releaseAll();
}

} // namespace talo::audio
