// How long from the countdown's expiry call until the audio callback produces the first loud
// samples of the chime: with the device kept open, and with the device closed for the silence
// and opened again by the chime. Prints the medians of both, measured alternately. The
// benchmark stands in for SDL_OpenAudioDevice to watch what any module's callback produces,
// so a module of an older build can be measured beside the current one.
//
//     SDL_AUDIODRIVER=dummy expiry_latency [rounds] [module]

#include "audio/expiry_sound.h"
#include "audio/module_audio.h"

#include <SDL_audio.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
std::atomic<std::int64_t> firstLoudNs{0};
SDL_AudioCallback moduleCallback = nullptr;
void *moduleData = nullptr;
SDL_AudioFormat outputFormat = 0;

bool loud(const Uint8 *stream, int length)
{
    if (outputFormat == AUDIO_F32SYS) {
        for (int at = 0; at + 3 < length; at += 4) {
            float sample;
            std::memcpy(&sample, stream + at, 4);
            if (sample > 0.001f || sample < -0.001f)
                return true;
        }
        return false;
    }
    for (int at = 0; at + 1 < length; at += 2) {
        std::int16_t sample;
        std::memcpy(&sample, stream + at, 2);
        if (sample > 32 || sample < -32)
            return true;
    }
    return false;
}

void watchOutput(void *, Uint8 *stream, int length)
{
    moduleCallback(moduleData, stream, length);
    if (firstLoudNs.load() == 0 && loud(stream, length))
        firstLoudNs.store(Clock::now().time_since_epoch().count());
}

} // namespace

// The module's device open comes here first (the executable exports it).
extern "C" SDL_AudioDeviceID SDL_OpenAudioDevice(const char *device,
    int capture,
    const SDL_AudioSpec *desired,
    SDL_AudioSpec *obtained,
    int allowedChanges)
{
    using Open =
        SDL_AudioDeviceID (*)(const char *, int, const SDL_AudioSpec *, SDL_AudioSpec *, int);
    // SDL itself came in with the module, outside the executable's lookup scope.
    static const auto real = reinterpret_cast<Open>(
        ::dlsym(::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD), "SDL_OpenAudioDevice"));
    if (real == nullptr)
        return 0;
    SDL_AudioSpec watched = *desired;
    moduleCallback = desired->callback;
    moduleData = desired->userdata;
    watched.callback = watchOutput;
    watched.userdata = nullptr;
    SDL_AudioSpec got{};
    const SDL_AudioDeviceID id = real(device, capture, &watched, &got, allowedChanges);
    outputFormat = got.format;
    if (obtained != nullptr) {
        *obtained = got;
        obtained->callback = desired->callback;
        obtained->userdata = desired->userdata;
    }
    return id;
}

namespace
{

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    talo::audio::ModuleAudio audio({argc > 2 ? argv[2] : TALO_AUDIO_MODULE_PATH});
    std::atomic<bool> ready{false};
    audio.start([&ready] {
        ready = true;
    });
    while (!ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    audio.settle();
    if (!audio.loaded()) {
        std::puts("no audio module or device");
        return 1;
    }

    std::vector<double> kept;
    std::vector<double> reopened;
    int silent = 0;
    for (int round = 0; round < 2 * rounds; ++round) {
        const bool closeFirst = round % 2 == 1;
        audio.loadSound(1, talo::audio::expirySound()); // opens the device for the kept case
        if (closeFirst)
            audio.settle(); // nothing sounds: the device closes
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        firstLoudNs = 0;
        const auto began = Clock::now();
        audio.loadSound(talo::audio::kExpirySoundNumber, talo::audio::expirySound());
        audio.playSound(talo::audio::kExpirySoundNumber);
        while (firstLoudNs == 0 && Clock::now() - began < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (firstLoudNs == 0) {
            ++silent; // no output opened, or it never mixed: nothing to time
        } else {
            const double ms = (firstLoudNs.load() - began.time_since_epoch().count()) / 1e6;
            (closeFirst ? reopened : kept).push_back(ms);
        }
        audio.loadSound(talo::audio::kExpirySoundNumber, {}); // stops it
    }
    audio.releaseAll();
    if (silent > 0) {
        std::printf("no loud samples within 2 s in %d of %d rounds: no working audio output "
                    "(try SDL_AUDIODRIVER=dummy)\n",
            silent,
            2 * rounds);
        return 1;
    }
    std::printf("expiry call to first loud mix: device kept open %.2f ms, closed while silent "
                "%.2f ms (medians of %d each)\n",
        median(kept),
        median(reopened),
        rounds);
    return 0;
}
