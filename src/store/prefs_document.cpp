/*
 * Turns preference bytes into a flat list of entries and back, and edits that list in place. A
 * group is its header plus the entries up to the next header, so order alone ties a key to its
 * group. Callers select a group first; reads and writes then search from that header. Names and
 * values stay in the file's own encoding inside the list and are converted as they pass in or out.
 */
#include "store/prefs_document.h"

namespace talo::store::prefs
{
namespace
{

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

std::string_view trimFront(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view trimBack(std::string_view s)
{
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Each byte taken as the code point of the same value.
std::string latin1ToUtf8(std::string_view bytes)
{
    // Going through unsigned char keeps the shift from dragging a sign bit along. Byte 0xE9 gives
    // 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// Only code points up to U+00FF fit the game's bytes; anything else, or broken UTF-8,
// gives no text at all rather than a half-converted one.
std::optional<std::string> utf8ToLatin1(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(utf8[i]);
            continue;
        }
        // C0 and C1 would be overlong; E0 and up start code points above U+00FF.
        if ((b != 0xC2 && b != 0xC3) || i + 1 >= utf8.size())
            return std::nullopt;
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        // The inverse of the split above: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9. The extra step
        // of i then skips the continuation byte.
        out.push_back(static_cast<char>(((b & 0x1F) << 6) | (next & 0x3F)));
        ++i;
    }
    return out;
}

// Adds at most one entry; a blank line adds none. The first character that is not a blank decides
// the kind.
void parseLine(std::string_view line, std::vector<Entry> &entries)
{
    line = trimFront(line);
    if (line.empty())
        return;
    if (line.front() == ';') {
        // One space after the semicolon is dropped because serialize puts one there; otherwise
        // every rewrite would push the comment text one column further.
        line.remove_prefix(1);
        if (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        entries.push_back({Entry::Kind::Comment, std::string(line), {}});
    } else if (line.front() == '[') {
        line.remove_prefix(1);
        // Without a closing bracket, find gives npos and the whole rest of the line becomes the
        // name. Text after the bracket is not kept.
        entries.push_back({Entry::Kind::Group, std::string(line.substr(0, line.find(']'))), {}});
    } else {
        // Only the first equals sign splits, so "a = b = c" gives key "a" and value "b = c". A
        // line without one becomes a key with an empty value.
        const auto eq = line.find('=');
        const auto key = trimBack(line.substr(0, eq));
        const auto value =
            eq == std::string_view::npos ? std::string_view{} : trimFront(line.substr(eq + 1));
        entries.push_back({Entry::Kind::Key, std::string(key), std::string(value)});
    }
}

} // namespace

bool sameName(std::string_view a, std::string_view b)
{
    // Lowering ASCII letters never changes the length, so different sizes cannot match. Bytes from
    // 0x80 up are compared exactly, which suits both encodings.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

Document Document::parse(std::string_view bytes)
{
    Document doc;
    // The mark fixes the encoding for the life of the document: toStored, read and serialize all
    // follow this flag.
    if (bytes.starts_with(kByteOrderMark)) {
        doc.utf8_ = true;
        bytes.remove_prefix(kByteOrderMark.size());
    }
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = pos;
        while (end < bytes.size() && !isLineEnd(bytes[end]))
            ++end;
        parseLine(bytes.substr(pos, end - pos), doc.entries_);
        // Any run of CR and LF is one line end, so empty lines vanish.
        while (end < bytes.size() && isLineEnd(bytes[end]))
            ++end;
        pos = end;
    }
    return doc;
}

// Writes a normal form, not the original bytes: indentation and empty lines are gone, and the
// spacing around the equals sign is uniform.
std::string Document::serialize() const
{
    std::string out;
    if (utf8_) {
        out += kByteOrderMark;
        // The mark gets a line of its own. On the next parse that line is empty and yields no
        // entry, so repeated saves do not grow the file.
        out += kLineEnd;
    }
    for (const Entry &e : entries_) {
        switch (e.kind) {
        case Entry::Kind::Group:
            out += '[';
            out += e.name;
            out += ']';
            break;
        case Entry::Kind::Comment:
            out += "; ";
            out += e.name;
            break;
        case Entry::Kind::Key:
            out += e.name;
            out += " = ";
            out += e.value;
            break;
        }
        out += kLineEnd;
    }
    return out;
}

std::string Document::toStored(std::string_view text) const
{
    return utf8_ ? latin1ToUtf8(text) : std::string(text);
}

// Does not count as a change: a group that is only selected and never written to is not added to
// the list.
bool Document::selectGroup(std::string_view name)
{
    const std::string stored = toStored(name);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].kind == Entry::Kind::Group && sameName(entries_[i].name, stored)) {
            selected_ = i;
            awaiting_.reset();
            return true;
        }
    }
    // Kept in the caller's encoding; write converts it when it creates the header.
    awaiting_ = std::string(name);
    return false;
}

// Index one past the group's last entry, which is the list size for the last group. Needs
// selected_ to be set, as does findKey; read and write check that before calling.
std::size_t Document::groupEnd() const
{
    std::size_t i = *selected_ + 1;
    while (i < entries_.size() && entries_[i].kind != Entry::Kind::Group)
        ++i;
    return i;
}

std::optional<std::size_t> Document::findKey(std::string_view storedKey) const
{
    const std::size_t end = groupEnd();
    for (std::size_t i = *selected_ + 1; i < end; ++i) {
        if (entries_[i].kind == Entry::Kind::Key && sameName(entries_[i].name, storedKey))
            return i;
    }
    return std::nullopt;
}

std::string Document::read(std::string_view key, std::string_view defaultValue) const
{
    // A waiting name wins over the older selection, so a missing group gives the default instead
    // of a value from the group selected before.
    if (awaiting_ || !selected_)
        return std::string(defaultValue);
    const auto found = findKey(toStored(key));
    if (!found)
        return std::string(defaultValue);
    // Blanks at the end survive in the entry and are cut only here, so saving does not alter
    // values that nobody wrote.
    const std::string_view value = trimBack(trimFront(entries_[*found].value));
    if (!utf8_)
        return std::string(value);
    // Text that does not convert gives an empty string, not the default, since the key does exist.
    return utf8ToLatin1(value).value_or(std::string{});
}

void Document::write(std::string_view key, std::string_view value)
{
    // The new header goes to the end of the list, so indexes of earlier entries stay valid, and
    // the key below lands right after it.
    if (awaiting_) {
        entries_.push_back({Entry::Kind::Group, toStored(*awaiting_), {}});
        selected_ = entries_.size() - 1;
        awaiting_.reset();
    }
    // With no group ever asked for, the value is dropped and modified_ stays as it was.
    if (!selected_)
        return;
    std::string storedKey = toStored(key);
    if (const auto found = findKey(storedKey)) {
        // The stored key takes the caller's spelling.
        entries_[*found].name = std::move(storedKey);
        entries_[*found].value = toStored(value);
    } else {
        // A new key goes behind everything in its group, comments included. That is always after
        // the header, so selected_ still points at it.
        const auto at = entries_.begin() + static_cast<std::ptrdiff_t>(groupEnd());
        entries_.insert(at, {Entry::Kind::Key, std::move(storedKey), toStored(value)});
    }
    modified_ = true;
}

} // namespace talo::store::prefs
