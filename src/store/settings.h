#pragma once
// The game's settings in Info.prefs: every key lives in a group of its own name, and every
// call is one complete open, select group, read or write, close.

#include "core/ports.h"
#include "store/prefs_file.h"

#include <string>

namespace talo::store
{

inline constexpr const char *kPrefsFileName = "Info.prefs";

class FileSettings : public Settings
{
public:
    // `folder` holds Info.prefs; the game passes its working directory.
    explicit FileSettings(std::string folder = ".");

    // Creates the first-start file when neither a file nor a folder of that name exists.
    void ensureFile();

    std::string read(const std::string &key, const std::string &defaultValue) override;
    bool write(const std::string &key, const std::string &value) override;
    std::string readDifficulty(const std::string &current) override;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace talo::store
