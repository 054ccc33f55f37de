#pragma once
// The access log: one line a request on stderr, never its query (it carries names and keys).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace talo::server
{

// "PEER METHOD PATH STATUS BYTES MILLISECONDS\n", each field cut to its bound and control
// characters shown as '?', so that a line stays one line whatever a client sent.
std::string accessLogLine(std::string_view peer,
    std::string_view method,
    std::string_view path,
    int status,
    std::size_t bytes,
    std::chrono::microseconds took);
// The same line added to the end of `line`, which keeps its room from one request to the next.
void appendAccessLogLine(std::string &line,
    std::string_view peer,
    std::string_view method,
    std::string_view path,
    int status,
    std::size_t bytes,
    std::chrono::microseconds took);

} // namespace talo::server
