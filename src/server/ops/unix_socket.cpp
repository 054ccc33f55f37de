/*
 * Fills in Unix socket addresses, connects stream sockets to them and sends whole texts.
 */
#include "server/ops/unix_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace talo::server
{

bool socketAddress(const std::string &path, sockaddr_un &addr)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    // Strictly shorter than the field, so that the zeroed address keeps a zero byte behind the
    // path.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

int connectUnix(const std::string &path)
{
    sockaddr_un addr;
    if (!socketAddress(path, addr))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        // May take only part of the text; the flag makes a closed peer an error, not a SIGPIPE.
        const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace talo::server
