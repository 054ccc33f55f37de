#pragma once
// Small POSIX file helpers shared by the store: descriptors that close themselves, complete
// reads and writes, and replacing a file without ever leaving it half written.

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
bool readAll(int fd, std::string &out);

// How the new text reaches a descriptor; tests hand in writers that fail part-way.
using Writer = std::function<bool(int fd, std::string_view bytes)>;

// Gives `path` (already open as `fd` for writing) exactly `bytes`: written to a temporary
// file beside it, then renamed over it, so the old file stays whole until the new one is
// complete. Only when the folder refuses the temporary file is `fd` rewritten in place.
bool replaceFile(const std::string &path, int fd, std::string_view bytes, const Writer &writer);

} // namespace talo::store
