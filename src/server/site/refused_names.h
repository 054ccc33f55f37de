#pragma once
// Names no submission may carry, and the file an operator lists them in.
//
// A pattern is compared with the name as the game sends it (Windows-1252). '*' stands for any
// characters and '?' for one; everything else is itself, with case not counting the way a
// German reader sees it: every letter of the code page equals its capital (ä = Ä, é = É,
// š = Š), and ß equals ss, as capitals (STRASSE) and Swiss spelling write it. ß is one letter
// to '?', and so is the ss that stands for it. Umlauts and accents stay letters of their own
// (ö is not oe, é is not e).

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talo::server
{

struct RefusedNamesFile {
    std::vector<std::string> patterns; // in Windows-1252, as names are compared
    std::vector<std::string> skipped; // each line that could not be read: "line 4 (not UTF-8)"
};

// Refused names, one a line (UTF-8; '#' starts a comment line). A line that is not UTF-8, or
// holds a character no name can carry, is left out and named in `skipped`. False, with the
// reason in `error`, when the file cannot be read at all.
bool readRefusedNames(const std::string &path, RefusedNamesFile &file, std::string &error);

// "skipped line 4 (not UTF-8), line 9 (...)" for the operator; empty when nothing was skipped.
std::string skippedLines(const RefusedNamesFile &file);

// Whether one pattern refuses `name`; both in Windows-1252.
bool nameMatches(std::string_view pattern, std::string_view name);

// The patterns in force, compiled once. Read on every submission without a lock; replaced
// whole by the operator.
class RefusedNames
{
public:
    RefusedNames() = default;
    explicit RefusedNames(std::vector<std::string> patterns) { assign(std::move(patterns)); }

    // Replaces the list in force.
    void assign(std::vector<std::string> patterns);
    bool refused(std::string_view name) const;

    struct Compiled;

private:
    std::atomic<std::shared_ptr<const Compiled>> compiled_;
};

} // namespace talo::server
