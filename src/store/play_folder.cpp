/*
 * Chooses the player's data folder, finds the installed music and makes the data folder the
 * working directory. Entering creates missing folders first, then links the music as "sounds", and
 * changes directory last. Failure to create or enter the folder stops the process of entering; a
 * failed music link does not.
 */
#include "store/play_folder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace talo::store
{

namespace
{

bool absolute(const char *path)
{
    return path && path[0] == '/';
}

// mkdir -p with mode 0700 for every folder it creates; existing ones are left as they are.
bool makeFolders(const std::string &folder, std::string &error)
{
    std::string path;
    // Starts behind the leading slash, so "/a/b" creates "/a" and then "/a/b". A doubled slash
    // gives a prefix ending in '/', which is skipped.
    std::size_t start = 1;
    while (start <= folder.size()) {
        std::size_t slash = folder.find('/', start);
        if (slash == std::string::npos)
            slash = folder.size();
        path = folder.substr(0, slash);
        start = slash + 1;
        if (path.empty() || path.back() == '/')
            continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    // EEXIST also comes back for a plain file of that name, so the end result is checked; stat
    // accepts a link to a folder.
    struct stat st {
    };
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = folder + " is not a folder";
        return false;
    }
    return true;
}

} // namespace

// A variable that is unset, empty or relative is passed over. Trimming turns a HOME of "/" into
// the empty text, which gives "/.local/share/talo-zezez".
std::string userPlayFolder(const EnvLookup &env)
{
    const auto trimmed = [](std::string path) {
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        return path;
    };
    if (const char *data = env("XDG_DATA_HOME"); absolute(data))
        return trimmed(data) + "/talo-zezez";
    if (const char *home = env("HOME"); absolute(home))
        return trimmed(home) + "/.local/share/talo-zezez";
    return {};
}

std::string installedMusicFolder(const std::string &executable, std::string_view fromBinDir)
{
    if (executable.empty())
        return {};
    std::error_code ec;
    const fs::path music = fs::path(executable).parent_path() / fs::path(fromBinDir);
    // Resolves ".." and links and fails when the folder does not exist; the error code keeps this
    // from throwing.
    const fs::path canonical = fs::canonical(music, ec);
    if (ec || !fs::is_directory(canonical, ec))
        return {};
    return canonical.string();
}

bool enterPlayFolder(const std::string &folder, const std::string &music, std::string &error)
{
    if (folder.empty()) {
        error = "neither XDG_DATA_HOME nor HOME names a folder";
        return false;
    }
    if (!makeFolders(folder, error))
        return false;
    if (!music.empty()) {
        const std::string sounds = folder + "/sounds";
        struct stat st {
        };
        // A link left by an earlier installation in another place points nowhere: renew it.
        // Anything else of that name (a folder of the player's own music) stays.
        if (::lstat(sounds.c_str(), &st) == 0 && S_ISLNK(st.st_mode)
            && ::stat(sounds.c_str(), &st) != 0)
            ::unlink(sounds.c_str());
        // EEXIST means something was kept under that name. Other failures fill `error` while the
        // function can still return true, so a message alone does not mean failure.
        if (::symlink(music.c_str(), sounds.c_str()) != 0 && errno != EEXIST)
            error = "cannot link " + sounds + ": " + std::strerror(errno);
    }
    if (::chdir(folder.c_str()) != 0) {
        error = "cannot enter " + folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace talo::store
