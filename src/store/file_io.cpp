#include "store/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talo::store
{

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

UniqueFd openRegular(const std::string &path, int flags, int mode)
{
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
    if (!fd.valid())
        return fd;
    struct stat st {
    };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return UniqueFd();
    // Back to ordinary blocking reads and writes now that it is known to be a file.
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0)
        ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool readAll(int fd, std::string &out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

namespace
{

bool rewriteInPlace(int fd, std::string_view bytes, const Writer &writer)
{
    return ::lseek(fd, 0, SEEK_SET) == 0 && writer(fd, bytes)
        && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

} // namespace

bool replaceFile(const std::string &path, int fd, std::string_view bytes, const Writer &writer)
{
    std::string temp = path + ".XXXXXX";
    UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (!out.valid()) {
        // A folder we may not write to can still hold a file we may write to; the player
        // expects the change to stick there, so take the old road.
        if (errno == EACCES || errno == EPERM)
            return rewriteInPlace(fd, bytes, writer);
        return false;
    }
    // The replacement keeps the permissions of the file it replaces.
    struct stat st {
    };
    if (::fstat(fd, &st) == 0)
        ::fchmod(out.get(), st.st_mode & 07777);
    bool ok = writer(out.get(), bytes) && ::fsync(out.get()) == 0;
    ok = ::close(out.release()) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace talo::store
