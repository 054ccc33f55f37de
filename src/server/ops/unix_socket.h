#pragma once
// The admin socket's plumbing, shared by the server side and the command.

#include <sys/un.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace talo::server
{

// The longest command line the server reads.
constexpr std::size_t kMaxLine = 4096;

// False when `path` does not fit a socket address.
bool socketAddress(const std::string &path, sockaddr_un &addr);
// A connected socket, or -1 with errno set.
int connectUnix(const std::string &path);
void writeAll(int fd, std::string_view text);

} // namespace talo::server
