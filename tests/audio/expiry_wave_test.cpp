// The committed chime against the rules its generator must keep.
#include "audio/expiry_sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace
{

// A path that cannot be opened gives an empty vector, not an error, so callers must check the size
// before they index into the result.
std::vector<unsigned char> readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts at the highest byte and shifts down to the lowest: 0x22 0x56 0 0 gives 0x5622, which is
// 22050. There is no bounds check, so at + width must not pass the end of b.
std::uint32_t le(const std::vector<unsigned char> &b, std::size_t at, int width)
{
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | b[at + i];
    return value;
}

TEST(ExpiryWave, CommittedFileHasTheExactHeaderAndIsTheOneBuiltIn)
{
    const auto file = readFile(TALO_ASSETS_DIR "/expiry.wav");
    ASSERT_EQ(file.size(), 80300u);
    const auto built = talo::audio::expirySound();
    // With both end iterators given, std::equal also fails when the lengths differ.
    EXPECT_TRUE(std::equal(file.begin(), file.end(), built.begin(), built.end()))
        << "the executable must carry the committed file byte for byte";

    const std::string tags(file.begin(), file.begin() + 44);
    EXPECT_EQ(tags.substr(0, 4), "RIFF");
    EXPECT_EQ(tags.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(tags.substr(36, 4), "data");
    struct Field {
        const char *name;
        std::size_t offset;
        int width;
        std::uint32_t value;
    };
    // The sizes hang together: 80292 is the file's 80300 bytes less 8, 80256 is 80300 less the 44
    // header bytes, and 44100 is 22050 samples of 2 bytes.
    const Field fields[] = {
        {"RIFF chunk size", 4, 4, 80292},
        {"fmt chunk size", 16, 4, 16},
        {"format tag", 20, 2, 1},
        {"channels", 22, 2, 1},
        {"sample rate", 24, 4, 22050},
        {"bytes per second", 28, 4, 44100},
        {"block align", 32, 2, 2},
        {"bits per sample", 34, 2, 16},
        {"data chunk size", 40, 4, 80256},
    };
    for (const Field &f : fields)
        EXPECT_EQ(le(file, f.offset, f.width), f.value) << f.name;
}

// A soft chime: starts and ends at rest, never clips, and is no two-level square wave.
TEST(ExpiryWave, WaveformIsASoftUnclippedTone)
{
    const auto file = readFile(TALO_ASSETS_DIR "/expiry.wav");
    ASSERT_EQ(file.size(), 80300u);
    std::vector<int> samples;
    // The cast brings the sign back: bytes FF FF read as 65535 and become -1.
    for (std::size_t at = 44; at + 1 < file.size(); at += 2)
        samples.push_back(static_cast<std::int16_t>(le(file, at, 2)));
    ASSERT_EQ(samples.size(), 40128u);

    int peak = 0;
    // Negated as int, so -32768 counts as 32768 and fails the clipping check.
    for (int s : samples)
        peak = std::max(peak, s < 0 ? -s : s);
    EXPECT_GT(peak, 32767 / 4) << "clearly audible";
    EXPECT_LT(peak, 32767) << "no clipping";
    EXPECT_LT(std::abs(samples.front()), 200) << "no click at the start";
    EXPECT_LT(std::abs(samples.back()), 200) << "no click at the end";
    EXPECT_GT(std::set<int>(samples.begin(), samples.end()).size(), 1000u);
    // Sound all the way through, not a short blip padded with silence.
    const auto loud = [](int s) {
        return std::abs(s) > 500;
    };
    // Samples 38000 to 39000 lie about 1.72 to 1.77 s into 1.82 s; one loud sample there is
    // enough.
    EXPECT_TRUE(std::any_of(samples.begin() + 38000, samples.begin() + 39000, loud));
}

} // namespace
