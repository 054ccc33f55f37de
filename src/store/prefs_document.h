#pragma once
// The text of a preferences file as a list of entries, and the group/key operations on it.
// Pure: bytes in, entries out, and back. Names and values handed in and out are
// Windows-1252 bytes; a file that starts with the UTF-8 byte-order mark keeps them in UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talo::store::prefs
{

struct Entry {
    enum class Kind { Group, Comment, Key };
    Kind kind = Kind::Key;
    std::string name; // group name, comment text or key, as held in the file
    std::string value; // key entries only
    bool operator==(const Entry &) const = default;
};

// True when both names match, ignoring the case of the ASCII letters only.
bool sameName(std::string_view a, std::string_view b);

class Document
{
public:
    static Document parse(std::string_view bytes);
    std::string serialize() const;

    bool utf8() const { return utf8_; }
    const std::vector<Entry> &entries() const { return entries_; }
    bool modified() const { return modified_; }

    // Selects the first group of that name; otherwise the name waits for the next write to
    // create it, and the selection stays as it was.
    bool selectGroup(std::string_view name);
    // A key present with an empty value gives the empty text, not the default.
    std::string read(std::string_view key, std::string_view defaultValue) const;
    void write(std::string_view key, std::string_view value);

private:
    std::optional<std::size_t> findKey(std::string_view storedKey) const;
    std::size_t groupEnd() const;
    std::string toStored(std::string_view text) const;

    std::vector<Entry> entries_;
    bool utf8_ = false;
    bool modified_ = false;
    std::optional<std::size_t> selected_; // index of the selected group header
    std::optional<std::string> awaiting_; // group name to create at the next write
};

} // namespace talo::store::prefs
