#include "store/settings.h"

#include "core/settings_keys.h"

#include <cerrno>
#include <sys/stat.h>

namespace talo::store
{

FileSettings::FileSettings(std::string folder)
    : path_(std::move(folder) + "/" + kPrefsFileName)
{
}

void FileSettings::ensureFile()
{
    struct stat st {
    };
    // Only a name that is plainly missing gets the file; a folder of that name, or a folder
    // we may not look into, is left alone.
    if (::stat(path_.c_str(), &st) == 0 || errno != ENOENT)
        return;
    PrefsFile file;
    if (!file.create(path_))
        return;
    for (const setting::Entry &entry : setting::kAtCreation) {
        file.selectGroup(entry.key);
        file.write(entry.key, entry.value);
    }
    file.close();
}

std::string FileSettings::read(const std::string &key, const std::string &defaultValue)
{
    PrefsFile file;
    file.open(path_);
    file.selectGroup(key);
    return file.read(key, defaultValue);
}

bool FileSettings::write(const std::string &key, const std::string &value)
{
    PrefsFile file;
    file.open(path_);
    file.selectGroup(key);
    file.write(key, value);
    return file.close();
}

std::string FileSettings::readDifficulty(const std::string &current)
{
    PrefsFile file;
    if (!file.open(path_))
        return current;
    file.selectGroup(setting::kDifficulty);
    return file.read(setting::kDifficulty, current);
}

} // namespace talo::store
