#include "server/site/refused_names.h"

#include "core/cp1252.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>

namespace talo::server
{

namespace
{

// Each Windows-1252 capital to its small letter; every other byte stays. × (D7) sits among
// the capitals and ÷ (F7) among the small letters, but they are signs.
constexpr std::array<unsigned char, 256> kLower = [] {
    std::array<unsigned char, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = static_cast<unsigned char>(b);
    for (int b = 'A'; b <= 'Z'; ++b)
        t[b] = static_cast<unsigned char>(b + 0x20);
    for (int b = 0xC0; b <= 0xDE; ++b) {
        if (b != 0xD7)
            t[b] = static_cast<unsigned char>(b + 0x20);
    }
    t[0x8A] = 0x9A; // Š š
    t[0x8C] = 0x9C; // Œ œ
    t[0x8E] = 0x9E; // Ž ž
    t[0x9F] = 0xFF; // Ÿ ÿ
    return t;
}();
constexpr unsigned char kSharpS = 0xDF;

// Small letters, ß as ss: names a German reader takes for the same compare equal.
std::string fold(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == kSharpS)
            out += "ss";
        else
            out.push_back(static_cast<char>(kLower[b]));
    }
    return out;
}

using Word = std::uint64_t;
constexpr std::size_t kBits = 64;

// One pattern as a set of positions run over the folded name, 64 positions a word: bit j set
// means the first j tokens of the pattern have matched so far. Every path through the
// pattern is followed at once, so a '*' in the name, or any number of '*' in the pattern,
// costs no backtracking.
class Pattern
{
public:
    explicit Pattern(std::string_view pattern)
    {
        const std::string folded = fold(pattern);
        std::string tokens;
        for (const char c : folded) {
            // "**" is "*"; one star between two tokens keeps the step below to one pass.
            if (c != '*' || tokens.empty() || tokens.back() != '*')
                tokens.push_back(c);
        }
        // Every run of literal characters must stand in the name as it is; the longest one
        // found missing rules most names out at the speed of a plain search.
        std::size_t run = 0;
        for (std::size_t j = 0; j <= tokens.size(); ++j) {
            if (j < tokens.size() && tokens[j] != '*' && tokens[j] != '?') {
                ++run;
            } else {
                if (run > required_.size())
                    required_ = tokens.substr(j - run, run);
                run = 0;
            }
        }
        size_ = tokens.size();
        words_ = size_ / kBits + 1;
        star_.assign(words_, 0);
        one_.assign(words_, 0);
        literal_.assign(words_, 0); // slot 0: a character the pattern does not hold
        for (std::size_t j = 0; j < tokens.size(); ++j) {
            const auto c = static_cast<unsigned char>(tokens[j]);
            const Word bit = Word{1} << (j % kBits);
            if (c == '*') {
                star_[j / kBits] |= bit;
            } else if (c == '?') {
                one_[j / kBits] |= bit;
            } else {
                if (slot_[c] == 0) {
                    slot_[c] = static_cast<std::uint16_t>(literal_.size() / words_);
                    literal_.resize(literal_.size() + words_, 0);
                }
                literal_[slot_[c] * words_ + j / kBits] |= bit;
            }
        }
    }

    std::size_t words() const { return words_; }

    // `folded` as fold() made it; `scratch` holds 3 * words() words.
    bool matches(std::string_view folded, Word *scratch) const
    {
        if (folded.find(required_) == std::string_view::npos)
            return false;
        if (words_ == 1)
            return matchesInOneWord(folded);
        Word *now = scratch; // before the current character
        Word *before = scratch + words_; // before the previous one
        Word *next = scratch + 2 * words_;
        std::fill(now, now + words_, 0);
        now[0] = 1;
        closeOverStars(now);
        char previous = 0;
        for (const char c : folded) {
            const Word *literal = &literal_[slot_[static_cast<unsigned char>(c)] * words_];
            // A token takes the character: a literal equal to it, or '?'.
            Word carry = 0;
            Word alive = 0;
            for (std::size_t w = 0; w < words_; ++w) {
                const Word taken = now[w] & (literal[w] | one_[w]);
                next[w] = (taken << 1) | carry | (now[w] & star_[w]);
                carry = taken >> (kBits - 1);
            }
            // '?' also takes ss, which stands for the one letter ß.
            if (c == 's' && previous == 's') {
                carry = 0;
                for (std::size_t w = 0; w < words_; ++w) {
                    const Word taken = before[w] & one_[w];
                    next[w] |= (taken << 1) | carry;
                    carry = taken >> (kBits - 1);
                }
            }
            closeOverStars(next);
            for (std::size_t w = 0; w < words_; ++w)
                alive |= next[w];
            if (alive == 0)
                return false;
            std::swap(before, now);
            std::swap(now, next);
            previous = c;
        }
        return (now[size_ / kBits] >> (size_ % kBits)) & 1;
    }

private:
    // The same steps for a pattern of at most 63 tokens, nearly every one, in registers.
    bool matchesInOneWord(std::string_view folded) const
    {
        const Word star = star_[0];
        const Word one = one_[0];
        const auto close = [star](Word state) {
            return state | ((state & star) << 1);
        };
        Word now = close(1);
        Word before = 0;
        char previous = 0;
        for (const char c : folded) {
            const Word literal = literal_[slot_[static_cast<unsigned char>(c)]];
            Word next = ((now & (literal | one)) << 1) | (now & star);
            if (c == 's' && previous == 's')
                next |= (before & one) << 1;
            next = close(next);
            if (next == 0)
                return false;
            before = now;
            now = next;
            previous = c;
        }
        return (now >> size_) & 1;
    }

    // A '*' may also match nothing: a position before it is one after it too.
    void closeOverStars(Word *state) const
    {
        Word carry = 0;
        for (std::size_t w = 0; w < words_; ++w) {
            const Word skipped = state[w] & star_[w];
            const Word out = (skipped << 1) | carry;
            carry = skipped >> (kBits - 1);
            state[w] |= out;
        }
    }

    std::string required_;
    std::size_t size_ = 0;
    std::size_t words_ = 1;
    std::vector<Word> star_;
    std::vector<Word> one_;
    std::vector<Word> literal_; // words_ words per character the pattern holds
    std::array<std::uint16_t, 256> slot_{};
};

// A line of the file as the names it is compared with: Windows-1252. Nothing, with the
// reason, when it is not UTF-8 or holds a character no name can carry (written as '?', it
// would refuse far more than the operator meant).
std::optional<std::string> nameBytes(std::string_view line, const char *&why)
{
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        const auto cp = cp1252::detail::decodeOne(line, i);
        if (!cp) {
            why = "not UTF-8";
            return std::nullopt;
        }
        // The capital sharp s has no place in the code page; it is ß in capitals.
        const auto byte = *cp == U'\u1E9E' ? kSharpS : cp1252::fromUnicode(*cp);
        if (!byte) {
            why = "a character no name can carry";
            return std::nullopt;
        }
        out.push_back(static_cast<char>(*byte));
    }
    return out;
}

} // namespace

struct RefusedNames::Compiled {
    std::vector<Pattern> patterns;
    std::size_t words = 1; // the most any pattern needs
};

bool readRefusedNames(const std::string &path, RefusedNamesFile &file, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    file = {};
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Editors on Windows begin a UTF-8 file with a byte order mark.
        if (number == 1 && line.starts_with("\xEF\xBB\xBF"))
            line.erase(0, 3);
        if (line.empty() || line.front() == '#')
            continue;
        const char *why = "";
        if (auto name = nameBytes(line, why))
            file.patterns.push_back(std::move(*name));
        else
            file.skipped.push_back("line " + std::to_string(number) + " (" + why + ")");
    }
    if (in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string skippedLines(const RefusedNamesFile &file)
{
    // Enough to find the fault; a file saved in the wrong encoding may have hundreds.
    constexpr std::size_t kNamed = 10;
    if (file.skipped.empty())
        return {};
    std::string out = "skipped ";
    for (std::size_t k = 0; k < std::min(kNamed, file.skipped.size()); ++k)
        out += (k == 0 ? "" : ", ") + file.skipped[k];
    if (file.skipped.size() > kNamed)
        out += " and " + std::to_string(file.skipped.size() - kNamed) + " lines more";
    return out;
}

bool nameMatches(std::string_view pattern, std::string_view name)
{
    const Pattern p(pattern);
    std::vector<Word> scratch(3 * p.words());
    return p.matches(fold(name), scratch.data());
}

void RefusedNames::assign(std::vector<std::string> patterns)
{
    auto compiled = std::make_shared<Compiled>();
    compiled->patterns.reserve(patterns.size());
    for (const std::string &p : patterns) {
        compiled->patterns.emplace_back(p);
        compiled->words = std::max(compiled->words, compiled->patterns.back().words());
    }
    compiled_.store(std::move(compiled));
}

bool RefusedNames::refused(std::string_view name) const
{
    const auto compiled = compiled_.load();
    if (!compiled || compiled->patterns.empty())
        return false;
    const std::string folded = fold(name);
    std::vector<Word> scratch(3 * compiled->words);
    return std::any_of(compiled->patterns.begin(), compiled->patterns.end(), [&](const Pattern &p) {
        return p.matches(folded, scratch.data());
    });
}

} // namespace talo::server
