/*
 * Turns a list of scores into escaped text lines and back, and keeps that text in one file. An
 * update locks the folder, loads, lets the caller edit the list and saves before the lock goes.
 * Loading and saving take no lock themselves, so a change that builds on what was loaded belongs
 * in an update.
 */
#include "store/kept_scores.h"

#include "store/file_io.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace talo::store
{

namespace
{

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// Writer and reader share this rule. Blank, '%' and line ends fail it, so the first blank ends the
// points and a name cannot break its line.
bool writtenAsIs(unsigned char c)
{
    return c > ' ' && c < 0x7F && c != '%';
}

std::optional<std::string> decodeName(std::string_view text)
{
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (!writtenAsIs(c))
                return std::nullopt;
            name += static_cast<char>(c);
            continue;
        }
        unsigned byte = 0;
        const char *digits = text.data() + i + 1;
        // The bound is tested first, so no digit is read past the text. "%E4" gives byte 0xE4;
        // "%4G" stops after one digit and rejects the whole name.
        if (i + 2 >= text.size() || std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2)
            return std::nullopt;
        name += static_cast<char>(byte);
        i += 2;
    }
    return name;
}

std::optional<KeptScore> parseLine(std::string_view line)
{
    const auto blank = line.find(' ');
    const std::string_view number = line.substr(0, blank);
    KeptScore score;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), score.points);
    // Points beyond 32 bits or with trailing characters, as in "12a", drop the line.
    if (number.empty() || error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    const auto name =
        decodeName(blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1));
    if (!name)
        return std::nullopt;
    score.name = *name;
    return score;
}

} // namespace

std::string serializeKeptScores(const std::vector<KeptScore> &scores)
{
    // With 103 scores, first is 3 and the three oldest are left out.
    const std::size_t first = scores.size() > kMaxKeptScores ? scores.size() - kMaxKeptScores : 0;
    std::string text;
    for (std::size_t k = first; k < scores.size(); ++k) {
        text += std::to_string(scores[k].points);
        text += ' ';
        for (const char ch : scores[k].name) {
            // Unsigned, since a negative char would index outside the digits; 0xE4 gives 14 and 4,
            // written "%E4".
            const auto c = static_cast<unsigned char>(ch);
            if (writtenAsIs(c)) {
                text += ch;
            } else {
                text += '%';
                text += kHexDigits[c >> 4];
                text += kHexDigits[c & 0x0F];
            }
        }
        text += "\r\n";
    }
    return text;
}

std::vector<KeptScore> parseKeptScores(std::string_view text)
{
    std::vector<KeptScore> scores;
    while (!text.empty()) {
        // Either character ends a line, so CR LF leaves an empty line between them, skipped below.
        const auto end = text.find_first_of("\r\n");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty())
            continue;
        if (auto score = parseLine(line))
            scores.push_back(std::move(*score));
    }
    if (scores.size() > kMaxKeptScores)
        scores.erase(scores.begin(), scores.end() - kMaxKeptScores);
    return scores;
}

// path_ is built from folder_, as the parameter has already been moved from.
KeptScoresFile::KeptScoresFile(std::string folder)
    : folder_(std::move(folder))
    , path_(folder_ + "/" + kKeptScoresFileName)
{
}

bool KeptScoresFile::update(const std::function<bool(std::vector<KeptScore> &)> &change) const
{
    // The lock is on the folder: the file itself is replaced by a new one on every save. A
    // folder that cannot be locked (some network file systems) is worked on unlocked.
    const UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        while (::flock(folder.get(), LOCK_EX) != 0 && errno == EINTR) { }
    }
    std::vector<KeptScore> scores = load();
    // The lock lasts until folder closes on return, so it covers the save too.
    return change(scores) && save(scores);
}

std::vector<KeptScore> KeptScoresFile::load() const
{
    const UniqueFd fd = openRegular(path_, O_RDONLY);
    std::string text;
    // The one extra byte tells a file of exactly the limit from a longer one.
    if (!fd.valid() || !readAll(fd.get(), text, kMaxKeptFileBytes + 1))
        return {};
    // A line the bound cuts in two could read as another score: it goes with the rest.
    if (text.size() > kMaxKeptFileBytes) {
        text.resize(kMaxKeptFileBytes);
        const auto lastEnd = text.find_last_of("\r\n");
        text.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
    }
    return parseKeptScores(text);
}

bool KeptScoresFile::save(const std::vector<KeptScore> &scores) const
{
    if (scores.empty()) {
        // The target of a link goes, the link stays, as when the file is rewritten.
        const std::string target = linkTarget(path_);
        // A file already missing counts as removed.
        return ::unlink(target.c_str()) == 0 || errno == ENOENT;
    }
    return replaceWhole(path_, serializeKeptScores(scores), true);
}

} // namespace talo::store
