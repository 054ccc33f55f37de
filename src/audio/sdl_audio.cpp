#include "audio/sdl_audio.h"
#include "audio/sdl_start.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <atomic>
#include <climits>
#include <sys/stat.h>
#include <utility>

namespace talo::audio
{
namespace
{

// CD rate, so the MP3s play unresampled; the 22,050 Hz chime is converted by the mixer.
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kChunkFrames = 1024;

// Debian's timgm6mb-soundfont (or another General MIDI font package) provides these.
constexpr const char *kSoundFonts[] = {
    "/usr/share/sounds/sf3/default-GM.sf3",
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
};

bool isRegularFile(const char *path)
{
    struct stat info {
    };
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// SDL_mixer's end-of-playback hooks take no context; there is one device per process.
std::atomic<SdlAudio *> hooked{nullptr};

} // namespace

SdlAudio::~SdlAudio()
{
    releaseAll();
}

bool SdlAudio::openOutput()
{
    if (!openSdlOutput(outputOpen_, [this] {
            return openDevice();
        }))
        return false;
    hooked.store(this);
    return true;
}

bool SdlAudio::openDevice()
{
    if (!outputOpen_)
        return false;
    if (deviceOpen_)
        return true;
    deviceOpen_ = Mix_OpenAudio(kRate, AUDIO_S16SYS, kChannels, kChunkFrames) == 0;
    if (deviceOpen_) {
        Mix_HookMusicFinished([] {
            playbackStopped();
        });
        Mix_ChannelFinished(playbackStopped);
    }
    return deviceOpen_;
}

void SdlAudio::setSilenceHandler(std::function<void()> handler)
{
    silenceHandler_ = std::move(handler);
}

void SdlAudio::playbackStopped(int)
{
    SdlAudio *audio = hooked.load();
    if (audio != nullptr && audio->silenceHandler_)
        audio->silenceHandler_();
}

void SdlAudio::closeWhileSilent()
{
    if (!deviceOpen_ || Mix_PlayingMusic() != 0 || Mix_Playing(-1) != 0)
        return;
    // Music plays once, and the chime is loaded anew before every play, so nothing that
    // stopped is needed again.
    freeAll();
    Mix_CloseAudio();
    deviceOpen_ = false;
}

bool SdlAudio::openMedia()
{
    if (!outputOpen_)
        return false;
    if (mediaOpen_)
        return true;
    // The library's own default is one fixed path; a system that links its General MIDI font
    // elsewhere would leave easy.mid silent. A font the player names in SDL_SOUNDFONTS wins.
    const char *chosen = SDL_getenv("SDL_SOUNDFONTS");
    if (chosen == nullptr || *chosen == '\0') {
        for (const char *font : kSoundFonts) {
            if (isRegularFile(font)) {
                Mix_SetSoundFonts(font);
                break;
            }
        }
    }
    mediaOpen_ = Mix_Init(MIX_INIT_MP3 | MIX_INIT_MID) != 0;
    return mediaOpen_;
}

void SdlAudio::loadMusic(int player, const std::string &path)
{
    if (!mediaOpen_ || !openDevice())
        return;
    auto old = players_.find(player);
    if (old != players_.end()) {
        Mix_FreeMusic(old->second); // halts it if it is the one playing
        players_.erase(old);
    }
    if (Mix_Music *music = Mix_LoadMUS(path.c_str()))
        players_[player] = music;
}

void SdlAudio::playMusic(int player)
{
    auto it = players_.find(player);
    if (it == players_.end() || !deviceOpen_)
        return;
    Mix_PlayMusic(it->second, 1);
}

void SdlAudio::loadSound(int number, std::span<const unsigned char> waveFile)
{
    if (!openDevice())
        return;
    auto old = sounds_.find(number);
    if (old != sounds_.end()) {
        freeSound(old->second);
        sounds_.erase(old);
    }
    if (waveFile.empty() || waveFile.size() > static_cast<std::size_t>(INT_MAX))
        return;
    SDL_RWops *source = SDL_RWFromConstMem(waveFile.data(), static_cast<int>(waveFile.size()));
    if (source == nullptr)
        return;
    // The chunk keeps its own copy of the samples, so the bytes need not outlive this call.
    if (Mix_Chunk *chunk = Mix_LoadWAV_RW(source, 1)) {
        Mix_VolumeChunk(chunk, MIX_MAX_VOLUME);
        sounds_[number].chunk = chunk;
    }
}

void SdlAudio::playSound(int number)
{
    auto it = sounds_.find(number);
    if (it == sounds_.end() || !deviceOpen_)
        return;
    Sound &sound = it->second;
    // A second play restarts the sound instead of layering a second copy over it.
    if (sound.channel >= 0 && Mix_Playing(sound.channel)
        && Mix_GetChunk(sound.channel) == sound.chunk)
        Mix_HaltChannel(sound.channel);
    sound.channel = Mix_PlayChannel(-1, sound.chunk, 0);
    if (sound.channel >= 0) {
        Mix_Volume(sound.channel, MIX_MAX_VOLUME);
        Mix_SetPanning(sound.channel, 255, 255);
    }
}

void SdlAudio::freeSound(Sound &sound)
{
    if (sound.chunk != nullptr)
        Mix_FreeChunk(sound.chunk); // halts every channel still playing it
    sound = {};
}

void SdlAudio::freeAll()
{
    Mix_HaltMusic();
    for (auto &[player, music] : players_)
        Mix_FreeMusic(music);
    players_.clear();
    Mix_HaltChannel(-1);
    for (auto &[number, sound] : sounds_)
        freeSound(sound);
    sounds_.clear();
}

void SdlAudio::releaseAll()
{
    if (!outputOpen_)
        return;
    if (deviceOpen_) {
        freeAll();
        Mix_CloseAudio();
    }
    SdlAudio *self = this;
    hooked.compare_exchange_strong(self, nullptr);
    if (mediaOpen_)
        Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    mediaOpen_ = false;
    deviceOpen_ = false;
    outputOpen_ = false;
}

} // namespace talo::audio
