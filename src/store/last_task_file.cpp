#include "store/last_task_file.h"

#include "store/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace talo::store
{

FileLastTask::FileLastTask(std::string folder)
    : path_(std::move(folder) + "/" + kLastTaskFileName)
{
}

void FileLastTask::clear()
{
    // A player's link stays; what it points at goes, as a plain file would.
    ::unlink(linkTarget(path_).c_str());
}

void FileLastTask::store(const std::string &solutionText)
{
    // Replaced whole, never cut first. Not flushed to the disk: the game deletes the file at
    // every start, so only a kill matters, not a power cut.
    replaceWhole(path_, solutionText, false);
}

std::string FileLastTask::readFirstLine()
{
    // Asking for write access too is what makes a read-only file read as nothing.
    const UniqueFd fd = openRegular(path_, O_RDWR | O_CREAT);
    std::string line;
    if (!fd.valid())
        return line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return line;
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        const std::size_t stop = chunk.find_first_of(std::string_view("\r\n\0", 3));
        line.append(chunk.substr(0, stop));
        if (stop != std::string_view::npos)
            return line;
    }
}

} // namespace talo::store
