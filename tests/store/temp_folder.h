#pragma once
// Test helpers: a temporary folder with file access in literal bytes, and a way to run a
// check as an ordinary user so permission cases hold even when the tests run as root.

#include <functional>
#include <optional>
#include <string>

namespace talo::testing
{

void writeFile(const std::string &path, const std::string &bytes);
// Nothing when the file is missing or unreadable.
std::optional<std::string> readFile(const std::string &path);

class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const
    {
        writeFile(file(name), bytes);
    }
    std::optional<std::string> read(const std::string &name) const { return readFile(file(name)); }
    // Names in the folder, sorted.
    std::string listing() const;

private:
    std::string path_;
};

// Runs `body` as an unprivileged user in a child process when the tests run as root, and
// directly otherwise; returns what `body` returned, or a note about a crashed child.
std::string asOrdinaryUser(const std::function<std::string()> &body);

} // namespace talo::testing
