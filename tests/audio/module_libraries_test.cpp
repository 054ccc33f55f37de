// The game with its music off must not carry the music decoders and the MIDI synthesiser: the
// sound module maps SDL alone, and SDL2_mixer comes in only once music is asked for.
#include "audio/expiry_sound.h"
#include "audio/module_audio.h"
#include "wakes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{

// How many mappings of the process name `library` (e.g. "libSDL2_mixer").
int mapped(const std::string &library)
{
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.find("/" + library) != std::string::npos ? 1 : 0;
    return count;
}

TEST(AudioModuleLibraries, MusicLibrariesLoadOnlyWhenMusicIsAskedFor)
{
    ASSERT_EQ(mapped("libSDL2-2.0"), 0) << "this test must not link SDL itself";
    talo::audio::ModuleAudio audio({TALO_AUDIO_MODULE_PATH}, {TALO_MUSIC_MODULE_PATH});
    Wakes wakes;
    audio.start(wakes.callback());
    ASSERT_TRUE(wakes.await(1));
    audio.settle();
    ASSERT_TRUE(audio.loaded()) << "no audio output (SDL_AUDIODRIVER=dummy)";
    audio.loadSound(talo::audio::kExpirySoundNumber, talo::audio::expirySound());
    EXPECT_GT(mapped("libSDL2-2.0"), 0);
    for (const char *library : {"libSDL2_mixer", "libfluidsynth", "libmodplug", "libopusfile"})
        EXPECT_EQ(mapped(library), 0) << library << " is loaded with the music off";

    audio.loadMusic(0, TALO_ASSETS_DIR "/sounds/medi.mp3");
    audio.playMusic(0);
    ASSERT_TRUE(wakes.await(2));
    audio.settle();
    EXPECT_TRUE(audio.musicLoaded());
    EXPECT_GT(mapped("libSDL2_mixer"), 0);
    EXPECT_GT(mapped("libfluidsynth"), 0);
    audio.releaseAll();
}

} // namespace
