/*
 * Builds one line of text from a request's fields: text fields pass through a filter that cuts
 * them and masks control bytes, then the numbers follow. The variant returning a string wraps the
 * appending one.
 */
#include "server/http/access_log.h"

#include <algorithm>
#include <cstdio>

namespace talo::server
{

namespace
{

void appendBounded(std::string &line, std::string_view text, std::size_t max)
{
    for (char c : text.substr(0, max)) {
        // Where char is signed, bytes from 0x80 up would be negative without this cast and be
        // masked too.
        const auto b = static_cast<unsigned char>(c);
        line.push_back(b < 0x20 || b == 0x7F ? '?' : c);
    }
}

} // namespace

void appendAccessLogLine(std::string &line,
    std::string_view peer,
    std::string_view method,
    std::string_view path,
    int status,
    std::size_t bytes,
    std::chrono::microseconds took)
{
    appendBounded(line, peer, 64);
    line += ' ';
    appendBounded(line, method, 16);
    line += ' ';
    appendBounded(line, path, 200);
    char tail[64];
    // At its widest the tail is 54 characters, so it fits and n is its true length; 1500
    // microseconds print as 1.5.
    const int n = std::snprintf(tail,
        sizeof tail,
        " %d %zu %.1f\n",
        status,
        bytes,
        static_cast<double>(took.count()) / 1000.0);
    line.append(tail, static_cast<std::size_t>(std::max(n, 0)));
}

std::string accessLogLine(std::string_view peer,
    std::string_view method,
    std::string_view path,
    int status,
    std::size_t bytes,
    std::chrono::microseconds took)
{
    std::string line;
    line.reserve(320);
    appendAccessLogLine(line, peer, method, path, status, bytes, took);
    return line;
}

} // namespace talo::server
