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

namespace talo::audio
{
namespace
{

AudioDevice *loadDevice(const std::vector<std::string> &candidates)
{
    for (const std::string &path : candidates) {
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

std::vector<std::string> moduleCandidates()
{
    // The installed place first, then beside the executable as in the build tree; both are
    // found from the executable, so an unpacked or moved tree loads its own module.
    std::vector<std::string> paths;
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string folder(self, static_cast<std::size_t>(length));
        folder.erase(folder.rfind('/') + 1);
        paths.push_back(folder + TALO_AUDIO_MODULE_FROM_BINDIR "/" TALO_AUDIO_MODULE_NAME);
        paths.push_back(folder + TALO_AUDIO_MODULE_NAME);
    }
    return paths;
}

ModuleAudio::ModuleAudio(std::vector<std::string> candidates)
    : candidates_(std::move(candidates))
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
    worker_ = std::thread([this, wake = std::move(wake)] {
        AudioDevice *device = loadDevice(candidates_);
        if (device != nullptr) {
            device->setSilenceHandler(wake);
            if (device->openOutput())
                device->openMedia();
        }
        loadedDevice_ = device;
        done_.store(true, std::memory_order_release);
        if (wake)
            wake();
    });
}

AudioDevice *ModuleAudio::takeOver(bool waitForIt)
{
    if (!taken_ && started_ && (waitForIt || done_.load(std::memory_order_acquire))) {
        worker_.join();
        device_.reset(loadedDevice_);
        taken_ = true;
        // The music asked for while the module loaded starts now, in the order asked.
        std::vector<MusicCall> pending = std::move(pendingMusic_);
        pendingMusic_.clear();
        for (const MusicCall &call : pending) {
            if (device_ == nullptr)
                break;
            if (call.path)
                device_->loadMusic(call.player, *call.path);
            else
                device_->playMusic(call.player);
        }
    }
    return device_.get();
}

void ModuleAudio::settle()
{
    if (AudioDevice *device = takeOver(false))
        device->closeWhileSilent();
}

void ModuleAudio::loadMusic(int player, const std::string &path)
{
    if (AudioDevice *device = takeOver(false))
        device->loadMusic(player, path);
    else if (!taken_)
        pendingMusic_.push_back({player, path});
}

void ModuleAudio::playMusic(int player)
{
    if (AudioDevice *device = takeOver(false))
        device->playMusic(player);
    else if (!taken_)
        pendingMusic_.push_back({player, std::nullopt});
}

void ModuleAudio::loadSound(int number, std::span<const unsigned char> waveFile)
{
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
    pendingMusic_.clear();
    if (AudioDevice *device = takeOver(true))
        device->releaseAll();
}

} // namespace talo::audio
