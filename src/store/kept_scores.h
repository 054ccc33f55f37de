#pragma once
// Scores that could not reach the highscore server, kept in the play folder until they can
// be sent again. One line per score, oldest first: the points, a blank, and the name with
// every byte outside printable ASCII (and the blank and '%') written as %XX.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace talo::store
{

inline constexpr const char *kKeptScoresFileName = "Highscore-Nachtrag.txt";
// More than this and the oldest go: the file stays small whatever happens to the network.
inline constexpr std::size_t kMaxKeptScores = 100;
// The longest line a kept score can take: the lowest points, a blank, the longest name with
// every byte escaped, CR LF. A file is read no further than its kMaxKeptScores lines can
// reach; what lies beyond is damage.
inline constexpr std::size_t kMaxKeptLineBytes = 11 + 1 + 3 * 254 + 2;
inline constexpr std::size_t kMaxKeptFileBytes = kMaxKeptScores * kMaxKeptLineBytes;

struct KeptScore {
    std::int32_t points = 0;
    std::string name; // Windows-1252 bytes, as submitted
    bool operator==(const KeptScore &) const = default;
};

// The file's text for the scores; the newest kMaxKeptScores only.
std::string serializeKeptScores(const std::vector<KeptScore> &scores);
// The scores of a file's text; lines that are not a score are passed over.
std::vector<KeptScore> parseKeptScores(std::string_view text);

class KeptScoresFile
{
public:
    // `folder` holds the file; the game passes its working directory.
    explicit KeptScoresFile(std::string folder = ".");

    // Nothing when the file is missing or cannot be read. Reads at most kMaxKeptFileBytes.
    std::vector<KeptScore> load() const;
    // Replaces the file whole (an empty list removes it); false when that failed and the
    // file is as it was.
    bool save(const std::vector<KeptScore> &scores) const;

    // Loads, lets `change` edit the list, and saves it unless `change` says no, while no
    // other update in any process works on the same file. False when nothing was saved.
    bool update(const std::function<bool(std::vector<KeptScore> &)> &change) const;

    const std::string &path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

} // namespace talo::store
