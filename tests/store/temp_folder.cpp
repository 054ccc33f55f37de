/*
 * Gives tests a fresh folder under the system's temporary directory, reads and writes whole files
 * in binary mode, and runs a check without root rights. The folder lives as long as its object,
 * whose destructor removes it with its contents. The check runs in a forked child that drops its
 * rights first, so the test process itself stays root, and the resulting string comes back through
 * a pipe.
 */
#include "temp_folder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace talo::testing
{

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "talo-store-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and pattern
    // then holds the real path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // An ordinary user must be able to work in here too.
    fs::permissions(path_, fs::perms::all);
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // Permission cases leave read-only folders behind; open them up to remove them.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Runs before the increment, which is what descends into a folder, so a locked one can be
        // opened by then.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::optional<std::string> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    // An empty file gives an empty string, which stays distinct from nothing.
    bytes << in.rdbuf();
    return bytes.str();
}

std::string TempFolder::listing() const
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(path_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto &n : names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

std::string asOrdinaryUser(const std::function<std::string()> &body)
{
    if (::geteuid() != 0)
        return body();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const gid_t nogroup = 65534;
        // The groups go first: after setuid the process may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const std::string result = body();
        const char *p = result.data();
        std::size_t left = result.size();
        while (left > 0) {
            const ssize_t n = ::write(pipeFds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[4096];
    ssize_t n;
    // Reads to the end before waitpid: a child whose result exceeds the pipe's capacity would
    // otherwise block in write while the parent waits for it.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // status is the raw wait value, so the child's exit code 2 shows up as 512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed with status " + std::to_string(status);
    return result;
}

} // namespace talo::testing
