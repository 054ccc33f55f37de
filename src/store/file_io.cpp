/*
 * Reads and writes files through descriptors, and replaces a file by writing a complete second one
 * and moving it into place. replaceWhole opens what is there and passes it to replaceFile, which
 * follows links, fills the new file and links or renames it to the final name. Only when the
 * folder refuses new files is the old one overwritten through its open descriptor. The test hook
 * and the switch for unnamed files are globals that every replacement shares.
 */
#include "store/file_io.h"

#include <algorithm>

#include "store/file_io_test_helper.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace talo::store
{

// reset closes the descriptor held so far, and other is left with -1, so one object alone closes
// the new one.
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
    // O_NONBLOCK keeps the open from hanging on a FIFO. The type is then read from the descriptor,
    // not the path, so it belongs to the very file that was opened.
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

// write may take less than it is given: if it takes 4 of 10 bytes, the next round offers the other
// 6. After a failure, part of the bytes may already be written.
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

// Appends to out, so earlier contents stay. With most = 100000 and full reads, it asks for 65536
// bytes and then 34464. True does not tell whether the file goes on beyond most.
bool readAll(int fd, std::string &out, std::size_t most)
{
    char buffer[65536];
    for (std::size_t taken = 0; taken < most;) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, most - taken));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
    }
    return true;
}

namespace
{

FileIoTestHelper::StepHook stepHook = nullptr;
bool unnamedFilesAllowed = true;

void step()
{
    if (stepHook != nullptr)
        stepHook();
}

// The length is cut last, to bytes.size(), so the writer must write exactly that many bytes.
bool rewriteInPlace(int fd, std::string_view bytes, const Writer &writer)
{
    step();
    return ::lseek(fd, 0, SEEK_SET) == 0 && writer(fd, bytes)
        && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

// "a.dat" gives ".", "/a.dat" gives "/", and "/s/a.dat" gives "/s".
std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new name is an entry in the folder, which needs a flush of its own. Failure is ignored, as the
// file is already in place.
void syncFolder(const std::string &folder)
{
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

// An unnamed file can only be given a name through /proc without extra privileges.
bool canNameUnnamedFiles()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can && unnamedFilesAllowed;
}

bool linkUnnamed(int fd, const std::string &name)
{
    step();
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is itself a link, hence AT_SYMLINK_FOLLOW. linkat fails when the name
    // exists; it never replaces a file.
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A full disk is not among these errors, so it does not lead to overwriting the old file in place.
bool refusedByFolder(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

std::string temporaryNameFor(const std::string &path)
{
    return path + ".tmp";
}

void FileIoTestHelper::setStepHook(StepHook hook)
{
    stepHook = hook;
}

void FileIoTestHelper::useUnnamedFiles(bool use)
{
    unnamedFilesAllowed = use;
}

// Lets a replacement land on the target while the link itself stays. A target "../b/t" read from
// "/a/s" becomes "/a/../b/t". A missing target is returned as it is, so it can be created; an
// unreadable link or too long a chain gives back path.
std::string linkTarget(const std::string &path)
{
    // As many links as the system itself follows before it gives up.
    constexpr int kMaxLinks = 40;
    std::string current = path;
    for (int k = 0; k < kMaxLinks; ++k) {
        struct stat st {
        };
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        // readlink cuts a long target without an error, so a filled buffer counts as a failure.
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
            return path;
        target.resize(static_cast<std::size_t>(n));
        current = target.front() == '/' ? target : folderOf(current) + "/" + target;
    }
    return path;
}

bool replaceWhole(const std::string &path, std::string_view bytes, bool durable)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT && replaceFile(path, -1, bytes, writeAll, durable);
    // Opening for writing makes a write-protected file fail here; a rename would not ask for that
    // permission.
    const UniqueFd fd = openRegular(path, O_WRONLY);
    return fd.valid() && replaceFile(path, fd.get(), bytes, writeAll, durable);
}

bool replaceFile(const std::string &linkOrPath,
    int fd,
    std::string_view bytes,
    const Writer &writer,
    bool durable)
{
    const std::string path = linkTarget(linkOrPath);
    const std::string folder = folderOf(path);
    // Beside the target, because rename cannot cross file systems.
    const std::string temp = temporaryNameFor(path);

    UniqueFd out;
    if (canNameUnnamedFiles()) {
        step();
        out.reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (!out.valid() && refusedByFolder(errno)) {
            // A folder we may not write to can still hold a file we may write to; the player
            // expects the change to stick there, so take the old road.
            return fd >= 0 && rewriteInPlace(fd, bytes, writer);
        }
    }
    const bool unnamed = out.valid();
    if (!unnamed) {
        // No unnamed files here: the fixed name, cut and refilled by each write.
        step();
        out.reset(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out.valid())
            return fd >= 0 && refusedByFolder(errno) && rewriteInPlace(fd, bytes, writer);
    }

    // The replacement keeps the permissions of the file it replaces.
    struct stat st {
    };
    // fchmod is not subject to the umask, unlike the mode given to open.
    if (fd >= 0 && ::fstat(fd, &st) == 0)
        ::fchmod(out.get(), st.st_mode & 07777);
    step();
    bool ok = writer(out.get(), bytes);
    if (ok && durable) {
        step();
        // Flushed before it gets its name, so that after a crash the name does not lead to missing
        // contents.
        ok = ::fsync(out.get()) == 0;
    }

    bool named = false;
    if (ok && unnamed && fd < 0) {
        // A new file takes its name in one step, so nobody ever sees it empty.
        named = linkUnnamed(out.get(), path);
        if (named) {
            step();
            ::unlink(temp.c_str()); // a leftover of an earlier kill
        }
    }
    // An existing file can only be replaced by rename, which needs a name to start from. A new
    // file also comes this way if linking it directly failed. The old temporary name goes first,
    // since linkat would stop at it.
    if (ok && unnamed && !named) {
        step();
        ::unlink(temp.c_str());
        ok = linkUnnamed(out.get(), temp);
    }
    // close stands first so that it runs even after a failure; its own error counts too.
    ok = ::close(out.release()) == 0 && ok;
    if (ok && !named) {
        step();
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    if (durable) {
        step();
        syncFolder(folder);
    }
    return true;
}

} // namespace talo::store
