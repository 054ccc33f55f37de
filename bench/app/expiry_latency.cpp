// How long from the countdown's expiry call until the mixer produces the first loud samples
// of the chime: with the device kept open, and with the device closed for the silence and
// opened again by the chime. Prints the medians of both, measured alternately.
//
//     SDL_AUDIODRIVER=dummy expiry_latency [rounds]

#include "audio/expiry_sound.h"
#include "audio/module_audio.h"

#include <SDL_mixer.h>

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

void postMix(void *, Uint8 *stream, int length)
{
    if (firstLoudNs.load() != 0)
        return;
    for (int at = 0; at + 1 < length; at += 2) {
        std::int16_t sample;
        std::memcpy(&sample, stream + at, 2);
        if (sample > 32 || sample < -32) {
            firstLoudNs.store(Clock::now().time_since_epoch().count());
            return;
        }
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    talo::audio::ModuleAudio audio({TALO_AUDIO_MODULE_PATH});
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
        Mix_SetPostMix(postMix, nullptr);
        if (closeFirst)
            audio.settle(); // nothing sounds: the device closes
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        firstLoudNs = 0;
        const auto began = Clock::now();
        audio.loadSound(talo::audio::kExpirySoundNumber, talo::audio::expirySound());
        Mix_SetPostMix(postMix, nullptr);
        audio.playSound(talo::audio::kExpirySoundNumber);
        while (firstLoudNs == 0 && Clock::now() - began < std::chrono::seconds(2))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (firstLoudNs == 0) {
            ++silent; // no output opened, or it never mixed: nothing to time
        } else {
            const double ms = (firstLoudNs.load() - began.time_since_epoch().count()) / 1e6;
            (closeFirst ? reopened : kept).push_back(ms);
        }
        Mix_HaltChannel(-1);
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
