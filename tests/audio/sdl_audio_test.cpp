// The audio on SDL's disk driver: the mixed output lands in a file that the tests read back.
#include "audio/sdl_audio.h"

#include "audio/chime_audio.h"
#include "audio/expiry_sound.h"
#include "audio/module_audio.h"
#include "wakes.h"

#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using talo::audio::ChimeAudio;
using talo::audio::SdlAudio;

namespace
{

constexpr int kSilence = 32; // below this a 16-bit sample is inaudible

// A run of non-silent output, in seconds from the start of the capture.
struct Segment {
    double start;
    double end;
    double length() const { return end - start; }
};

// The expiry chime's length: its samples at its rate.
constexpr double kChimeSeconds = 40128.0 / 22050.0;

class SdlAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Parameterised test names hold a '/', so the folder is named by a counter.
        static int serial = 0;
        dir_ = fs::temp_directory_path()
            / ("talo-audio-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        fs::create_directories(dir_);
        output_ = dir_ / "out.raw";
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", output_.c_str(), 1);
        // Mix faster than real time; the tests wait on the amount written, not on the clock.
        ::setenv("SDL_DISKAUDIODELAY", "4", 1);
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Opens the device and learns the format the disk driver writes.
    void open(SdlAudio &audio, bool media)
    {
        ASSERT_TRUE(audio.openOutput());
        if (media) {
            ASSERT_TRUE(audio.openMedia());
        }
        int channels = 0;
        Uint16 format = 0;
        ASSERT_EQ(Mix_QuerySpec(&rate_, &format, &channels), 1);
        ASSERT_EQ(format, AUDIO_S16SYS);
        channels_ = channels;
    }

    void open(ChimeAudio &audio)
    {
        ASSERT_TRUE(audio.openOutput());
        ASSERT_EQ(audio.spec().format, AUDIO_S16SYS);
        rate_ = audio.spec().freq;
        channels_ = audio.spec().channels;
    }

    std::uintmax_t written() const
    {
        std::error_code ec;
        auto size = fs::file_size(output_, ec);
        return ec ? 0 : size;
    }

    double writtenSeconds() const { return double(written()) / (rate_ * channels_ * 2); }

    // Lets the mixer run until `seconds` more of output have been written.
    void run(double seconds)
    {
        const double until = writtenSeconds() + seconds;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (writtenSeconds() < until) {
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the mixer stopped writing";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The runs of sound in the finished capture; gaps shorter than `gap` seconds join runs.
    std::vector<Segment> segments(double gap = 0.25) const
    {
        std::ifstream in(output_, std::ios::binary);
        std::vector<char> raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<Segment> found;
        const std::size_t frameBytes = std::size_t(channels_) * 2;
        long lastLoud = -1;
        for (std::size_t frame = 0; (frame + 1) * frameBytes <= raw.size(); ++frame) {
            bool loud = false;
            for (int c = 0; c < channels_; ++c) {
                std::int16_t s;
                std::memcpy(&s, raw.data() + frame * frameBytes + c * 2, 2);
                loud = loud || std::abs(int(s)) > kSilence;
            }
            if (!loud)
                continue;
            const double t = double(frame) / rate_;
            if (lastLoud < 0 || t - double(lastLoud) / rate_ > gap)
                found.push_back({t, t});
            found.back().end = t;
            lastLoud = long(frame);
        }
        return found;
    }

    // Plays the expiry chime, releases everything, and expects the chime's length of sound.
    template <class Player>
    void expectOneChime(Player &audio)
    {
        audio.loadSound(talo::audio::kExpirySoundNumber, talo::audio::expirySound());
        audio.playSound(talo::audio::kExpirySoundNumber);
        run(kChimeSeconds + 0.4);
        audio.releaseAll();
        const auto found = segments();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NEAR(found[0].length(), kChimeSeconds, 0.06);
    }

    int peak() const
    {
        std::ifstream in(output_, std::ios::binary);
        std::vector<char> raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        int best = 0;
        for (std::size_t at = 0; at + 1 < raw.size(); at += 2) {
            std::int16_t s;
            std::memcpy(&s, raw.data() + at, 2);
            best = std::max(best, std::abs(int(s)));
        }
        return best;
    }

    // A mono 16-bit WAVE file of a sine tone.
    fs::path writeTone(const std::string &name, double seconds)
    {
        const int rate = 22050;
        const auto count = std::uint32_t(seconds * rate);
        std::string bytes = "RIFF";
        auto put = [&bytes](std::uint32_t v, int width) {
            for (int i = 0; i < width; ++i)
                bytes.push_back(char(v >> (8 * i) & 0xFF));
        };
        put(36 + count * 2, 4);
        bytes += "WAVEfmt ";
        put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
        bytes += "data";
        put(count * 2, 4);
        for (std::uint32_t i = 0; i < count; ++i)
            put(std::uint16_t(std::int16_t(12000 * std::sin(2 * M_PI * 440.0 * i / rate))), 2);
        return writeFile(name, bytes);
    }

    fs::path writeFile(const std::string &name, const std::string &bytes)
    {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path dir_;
    fs::path output_;
    int rate_ = 0;
    int channels_ = 0;
};

int wavePeak()
{
    const auto wave = talo::audio::expirySound();
    int best = 0;
    for (std::size_t at = 44; at + 1 < wave.size(); at += 2)
        best = std::max(best, std::abs(int(std::int16_t(wave[at] | wave[at + 1] << 8))));
    return best;
}

// Bytes of a literal, embedded zeros included.
template <std::size_t N>
std::string bytesOf(const char (&literal)[N])
{
    return {literal, N - 1};
}

// Music off: nothing but the chime, played once, at full volume, for its whole length.
TEST_F(SdlAudioTest, ExpiryChimePlaysOnceAtFullVolume)
{
    SdlAudio audio;
    open(audio, false);
    run(0.1);
    audio.loadSound(talo::audio::kExpirySoundNumber, talo::audio::expirySound());
    audio.playSound(talo::audio::kExpirySoundNumber);
    run(kChimeSeconds + 0.6);
    audio.releaseAll();

    const auto found = segments();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].length(), kChimeSeconds, 0.06);
    EXPECT_NEAR(peak(), wavePeak(), wavePeak() / 10);
}

// Every expiry reloads the chime: the reload stops the copy still sounding, and the next play
// starts the full chime from its beginning.
TEST_F(SdlAudioTest, ReloadingTheChimeStopsItAndTheNextPlayIsComplete)
{
    SdlAudio audio;
    open(audio, false);
    const int n = talo::audio::kExpirySoundNumber;
    audio.loadSound(n, talo::audio::expirySound());
    audio.playSound(n);
    run(0.4);
    audio.loadSound(n, talo::audio::expirySound());
    run(0.8);
    audio.playSound(n);
    run(kChimeSeconds + 0.5);
    audio.releaseAll();

    const auto found = segments();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_LT(found[0].length(), 1.0) << "the first chime went on after the reload";
    EXPECT_NEAR(found[1].length(), kChimeSeconds, 0.06);
}

// Silent, the device is closed (SDL's audio thread with it); the chime opens it again, plays
// whole, reports its end, and the device closes after it.
TEST_F(SdlAudioTest, ChimePlaysAfterTheOutputClosedWhileSilent)
{
    SdlAudio audio;
    std::atomic<int> stops{0};
    audio.setSilenceHandler([&stops] {
        ++stops;
    });
    open(audio, true);
    audio.closeWhileSilent();
    EXPECT_FALSE(audio.deviceOpen());
    EXPECT_EQ(Mix_QuerySpec(nullptr, nullptr, nullptr), 0) << "the mixer still holds the device";

    audio.loadSound(talo::audio::kExpirySoundNumber, talo::audio::expirySound());
    audio.playSound(talo::audio::kExpirySoundNumber);
    audio.closeWhileSilent(); // still sounding
    EXPECT_TRUE(audio.deviceOpen());
    run(kChimeSeconds + 0.5);
    EXPECT_GE(stops.load(), 1);
    audio.closeWhileSilent();
    EXPECT_FALSE(audio.deviceOpen());

    const auto found = segments();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].length(), kChimeSeconds, 0.06);
    audio.releaseAll();
}

// The chime without the mixer: once, whole, at full volume; a reload stops the copy sounding
// and the next play is complete; silent, the device closes and the chime opens it again.
TEST_F(SdlAudioTest, ChimeAudioPlaysTheChimeLikeTheMixer)
{
    ChimeAudio audio;
    std::atomic<int> stops{0};
    audio.setSilenceHandler([&stops] {
        ++stops;
    });
    open(audio);
    EXPECT_FALSE(audio.openMedia());
    audio.closeWhileSilent();
    EXPECT_FALSE(audio.deviceOpen());

    const int n = talo::audio::kExpirySoundNumber;
    audio.loadSound(n, talo::audio::expirySound());
    audio.playSound(n);
    run(0.4);
    audio.closeWhileSilent(); // still sounding
    EXPECT_TRUE(audio.deviceOpen());
    audio.loadSound(n, talo::audio::expirySound());
    run(0.8);
    audio.playSound(n);
    audio.playSound(n); // restarts, no second layer
    run(kChimeSeconds + 0.5);
    EXPECT_GE(stops.load(), 1);
    audio.closeWhileSilent();
    EXPECT_FALSE(audio.deviceOpen());

    const auto found = segments();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_LT(found[0].length(), 1.0) << "the first chime went on after the reload";
    EXPECT_NEAR(found[1].length(), kChimeSeconds, 0.06);
    EXPECT_NEAR(peak(), wavePeak(), wavePeak() / 10);
    audio.releaseAll();
}

TEST_F(SdlAudioTest, ChimeAudioStaysSilentOnBadWaves)
{
    ChimeAudio audio;
    open(audio);
    audio.loadSound(1, {});
    audio.loadSound(2, std::span(reinterpret_cast<const unsigned char *>("RIFF\0\0"), 6));
    const auto wave = talo::audio::expirySound();
    audio.loadSound(3, wave.first(60)); // cut inside its samples
    for (int n : {1, 2, 3, 4})
        audio.playSound(n);
    run(0.3);
    audio.releaseAll();
    EXPECT_LT(peak(), kSilence * 40) << "a bad wave played noise";
}

// Music holds the device open while it plays; once it has ended the device may close.
TEST_F(SdlAudioTest, MusicKeepsTheOutputOpen)
{
    const fs::path tune = writeTone("tune.wav", 1.0);
    SdlAudio audio;
    open(audio, true);
    audio.closeWhileSilent();
    audio.loadMusic(0, tune);
    audio.playMusic(0);
    audio.closeWhileSilent();
    EXPECT_TRUE(audio.deviceOpen());
    run(0.3);
    audio.closeWhileSilent();
    EXPECT_TRUE(audio.deviceOpen());
    run(1.2);
    audio.closeWhileSilent();
    EXPECT_FALSE(audio.deviceOpen());

    const auto found = segments();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].length(), 1.0, 0.05);
    audio.releaseAll();
}

TEST_F(SdlAudioTest, OpeningTheOutputLeavesTerminationSignalsToTheGame)
{
    SdlAudio audio;
    open(audio, true);
    for (int signal : {SIGTERM, SIGINT}) {
        struct sigaction action {
        };
        ASSERT_EQ(::sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << "signal " << signal;
    }
}

// easy.mid must play on a stock system: MIDI finds an installed General MIDI font.
TEST_F(SdlAudioTest, MidiUsesAnInstalledSoundfont)
{
    SdlAudio audio;
    open(audio, true);
    const char *fonts = Mix_GetSoundFonts();
    ASSERT_NE(fonts, nullptr);
    EXPECT_TRUE(fs::is_regular_file(fonts)) << fonts;
}

struct LevelMusic {
    int player;
    const char *file;
};

void PrintTo(const LevelMusic &level, std::ostream *out)
{
    *out << level.file;
}

class LevelMusicTest : public SdlAudioTest, public ::testing::WithParamInterface<LevelMusic>
{
};

TEST_P(LevelMusicTest, PlaysFromTheSoundsFolder)
{
    SdlAudio audio;
    open(audio, true);
    audio.loadMusic(GetParam().player, std::string(TALO_ASSETS_DIR "/sounds/") + GetParam().file);
    audio.playMusic(GetParam().player);
    run(1.5);
    audio.releaseAll();

    const auto found = segments();
    ASSERT_FALSE(found.empty()) << "no sound at all";
    double loud = 0;
    for (const Segment &s : found)
        loud += s.length();
    EXPECT_GT(loud, 0.5);
    EXPECT_GT(peak(), 1000);
}

INSTANTIATE_TEST_SUITE_P(Levels,
    LevelMusicTest,
    ::testing::Values(LevelMusic{1, "easy.mid"},
        LevelMusic{0, "medi.mp3"},
        LevelMusic{2, "hard.mp3"},
        LevelMusic{3, "insa.mp3"}),
    [](const ::testing::TestParamInfo<LevelMusic> &level) {
        return std::string(level.param.file, 4);
    });

TEST_F(SdlAudioTest, MusicShorterThanTheGameEndsAndIsNotRepeated)
{
    const fs::path tune = writeTone("tune.wav", 0.3);
    SdlAudio audio;
    open(audio, true);
    audio.loadMusic(0, tune);
    audio.playMusic(0);
    run(1.5);
    audio.releaseAll();

    const auto found = segments();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].length(), 0.3, 0.05);
}

// Nothing the game may meet on disk or in memory makes a sound, a message or a crash.
TEST_F(SdlAudioTest, BadMusicAndSoundsStaySilent)
{
    const fs::path tune = writeTone("tune.wav", 0.3);
    const fs::path garbage = writeFile("garbage.mp3", std::string(4000, '\x5A'));
    const fs::path empty = writeFile("empty.mid", "");
    const fs::path notMidi =
        writeFile("header.mid", bytesOf("MThd\0\0\0\6\0\1\0\1\1\xE0MTrk\xFF\xFF"));
    SdlAudio audio;
    open(audio, true);

    // A good tune replaced by a bad file leaves the player empty.
    const fs::path badMusic[] = {
        dir_ / "missing.mp3", dir_ / "nosounds" / "medi.mp3", garbage, empty, notMidi, dir_};
    for (const fs::path &path : badMusic) {
        SCOPED_TRACE(path);
        audio.loadMusic(2, tune);
        audio.loadMusic(2, path);
        audio.playMusic(2);
    }
    audio.playMusic(7); // never loaded

    const std::string noise(3000, '\x33');
    const std::string riffNoise = bytesOf("RIFF\x10\0\0\0WAVEjunkjunkjunk");
    const std::string badSounds[] = {"", noise, riffNoise};
    for (const std::string &bytes : badSounds) {
        audio.loadSound(5, talo::audio::expirySound());
        audio.loadSound(5, {reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()});
        audio.playSound(5);
    }
    audio.playSound(6); // never loaded
    run(0.8);
    audio.releaseAll();

    EXPECT_GT(written(), 0u) << "the device never ran";
    EXPECT_TRUE(segments().empty());
}

TEST_F(SdlAudioTest, WithoutAnAudioDeviceEveryCallDoesNothing)
{
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    SdlAudio audio;
    EXPECT_FALSE(audio.openOutput());
    EXPECT_FALSE(audio.openMedia());
    audio.loadMusic(0, TALO_ASSETS_DIR "/sounds/medi.mp3");
    audio.playMusic(0);
    audio.loadSound(talo::audio::kExpirySoundNumber, talo::audio::expirySound());
    audio.playSound(talo::audio::kExpirySoundNumber);
    audio.releaseAll();
    EXPECT_FALSE(audio.outputOpen());
    EXPECT_FALSE(fs::exists(output_));
}

TEST_F(SdlAudioTest, MediaNeedsTheOutputAndReleaseCanBeRepeated)
{
    SdlAudio audio;
    EXPECT_FALSE(audio.openMedia());
    audio.loadSound(1, talo::audio::expirySound());
    audio.playSound(1);
    open(audio, true);
    audio.releaseAll();
    audio.releaseAll();
    EXPECT_FALSE(audio.outputOpen());
    EXPECT_FALSE(audio.mediaOpen());
    // The output opens again after a release, as after a restart.
    EXPECT_TRUE(audio.openOutput());
}

// Music asked for before the module is ready starts once it is; the chime plays after the
// device was closed for the silence.
TEST_F(SdlAudioTest, ModuleAudioPlaysMusicAskedBeforeItWasReady)
{
    const fs::path tune = writeTone("tune.wav", 0.4);
    talo::audio::ModuleAudio audio(
        {"/nonexistent/talo-zezez-audio.so", TALO_AUDIO_MODULE_PATH}, {TALO_MUSIC_MODULE_PATH});
    // The game asks for its music before the module starts loading, which waits for its window.
    audio.loadMusic(0, tune);
    audio.playMusic(0);
    Wakes wakes;
    audio.start(wakes.callback());
    ASSERT_TRUE(wakes.awaitFirst());
    audio.settle();
    ASSERT_TRUE(audio.musicLoaded());
    Uint16 format = 0;
    ASSERT_EQ(Mix_QuerySpec(&rate_, &format, &channels_), 1) << "the music closed the device";
    run(1.2);
    audio.settle();
    EXPECT_EQ(Mix_QuerySpec(nullptr, nullptr, nullptr), 0) << "silent, yet the device is open";
    EXPECT_EQ(segments().size(), 1u) << "the music did not play once";

    expectOneChime(audio);
}

// Music asked for once the sound module is up (after the name question at the first start):
// the music module takes the output over, plays the music once, and then the chime.
TEST_F(SdlAudioTest, ModuleAudioTurnsToTheMusicModuleWhenMusicIsAskedLater)
{
    const fs::path tune = writeTone("tune.wav", 0.4);
    talo::audio::ModuleAudio audio({TALO_AUDIO_MODULE_PATH}, {TALO_MUSIC_MODULE_PATH});
    Wakes wakes;
    audio.start(wakes.callback());
    ASSERT_TRUE(wakes.awaitFirst());
    audio.settle();
    ASSERT_TRUE(audio.loaded());
    EXPECT_FALSE(audio.musicLoaded());

    audio.loadMusic(0, tune);
    audio.playMusic(0);
    ASSERT_TRUE(wakes.await(2));
    audio.settle();
    ASSERT_TRUE(audio.musicLoaded());
    Uint16 format = 0;
    ASSERT_EQ(Mix_QuerySpec(&rate_, &format, &channels_), 1) << "the music did not start";
    run(1.2);
    audio.settle();
    EXPECT_EQ(segments().size(), 1u) << "the music did not play once";
    expectOneChime(audio);
}

// Without the music module the sound module keeps the chime.
TEST_F(SdlAudioTest, ModuleAudioKeepsTheChimeWithoutTheMusicModule)
{
    talo::audio::ModuleAudio audio({TALO_AUDIO_MODULE_PATH}, {"/nonexistent/talo-zezez-music.so"});
    Wakes wakes;
    audio.start(wakes.callback());
    ASSERT_TRUE(wakes.awaitFirst());
    audio.settle();
    audio.loadMusic(0, TALO_ASSETS_DIR "/sounds/medi.mp3");
    audio.playMusic(0);
    ASSERT_TRUE(wakes.await(2));
    audio.settle();
    EXPECT_FALSE(audio.musicLoaded());
    ASSERT_TRUE(audio.loaded());
    rate_ = 44100;
    channels_ = 2;
    expectOneChime(audio);
}

// No module (or no file that is one): silence, and the game is still told the start is done.
TEST_F(SdlAudioTest, ModuleAudioWithoutTheModuleDoesNothing)
{
    const fs::path notAModule = writeFile("talo-zezez-audio.so", "not a library");
    talo::audio::ModuleAudio audio({"/nonexistent/talo-zezez-audio.so", notAModule});
    Wakes wakes;
    audio.start(wakes.callback());
    audio.loadMusic(0, TALO_ASSETS_DIR "/sounds/medi.mp3");
    audio.playMusic(0);
    ASSERT_TRUE(wakes.awaitFirst());
    audio.settle();
    audio.loadSound(talo::audio::kExpirySoundNumber, talo::audio::expirySound());
    audio.playSound(talo::audio::kExpirySoundNumber);
    audio.releaseAll();
    EXPECT_FALSE(audio.loaded());
    EXPECT_FALSE(fs::exists(output_));
}

} // namespace
