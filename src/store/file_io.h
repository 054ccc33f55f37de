#pragma once
// Small POSIX file helpers shared by the store: descriptors that close themselves, complete
// reads and writes, and replacing a file without ever leaving it half written.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace talo::store
{

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd)
    {
    }
    UniqueFd(UniqueFd &&other) noexcept
        : fd_(other.release())
    {
    }
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opens a regular file only: a folder, a FIFO or a device of that name counts as a failure
// (opened without blocking, so a FIFO cannot hang the game).
UniqueFd openRegular(const std::string &path, int flags, int mode = 0666);

// Writes every byte, retrying after interruptions and short writes.
bool writeAll(int fd, std::string_view bytes);
// Reads to the end of the file, or until `most` bytes have come.
bool readAll(int fd, std::string &out, std::size_t most = SIZE_MAX);

// How the new text reaches a descriptor; tests hand in writers that fail part-way.
using Writer = std::function<bool(int fd, std::string_view bytes)>;

// Gives `path` (the target, when it is a symbolic link) exactly `bytes` so that a kill at any
// instant leaves either the old file or the new one, whole. The text is written to an unnamed file
// in the same folder (or, where the file system has none, to the one fixed temporary name) and only
// then takes the name. `fd` is the file open for writing, whose permissions the new one keeps and
// which is rewritten in place when the folder refuses a new file; -1 for a file that does not exist
// yet. `durable` also flushes the text and the folder to the disk.
bool replaceFile(const std::string &path,
    int fd,
    std::string_view bytes,
    const Writer &writer,
    bool durable = true);

// As replaceFile, for a file that may not exist yet: an existing one must be a regular file
// we may write to, a missing one is created.
bool replaceWhole(const std::string &path, std::string_view bytes, bool durable);

// The file a chain of symbolic links at `path` ends in (it may not exist), or `path` itself
// when it is no link or the chain is too long. replaceFile writes there, so a player's link
// keeps pointing at the new text.
std::string linkTarget(const std::string &path);

// The one temporary name replaceFile uses beside `path`. A kill can leave it behind, whole;
// the next replace reuses it, so it never piles up.
std::string temporaryNameFor(const std::string &path);

} // namespace talo::store
