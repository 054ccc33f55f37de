#pragma once
// The keys of Info.prefs and the values the game writes and compares. Each key lives in a
// group of its own name. Values compare byte for byte: "An" is neither "an" nor "aus".

#include <array>

namespace talo::setting
{

inline constexpr char kName[] = "Name";
inline constexpr char kDifficulty[] = "Schwierigkeit";
inline constexpr char kStart[] = "start";
inline constexpr char kSound[] = "sound";

// `start`: the first-start notice is still to be shown, or has been.
inline constexpr char kFirstStart[] = "first";
inline constexpr char kStartedBefore[] = "normal";

// `sound`: the music switch; also the default when the key is missing.
inline constexpr char kSoundOn[] = "an";
inline constexpr char kSoundOff[] = "aus";

inline constexpr char kDifficultyAtCreation[] = "medium";

struct Entry {
    const char *key;
    const char *value;
};

// What a missing Info.prefs is created with, in this order.
inline constexpr std::array<Entry, 4> kAtCreation{{
    {kName, ""},
    {kDifficulty, kDifficultyAtCreation},
    {kStart, kFirstStart},
    {kSound, kSoundOn},
}};

} // namespace talo::setting
