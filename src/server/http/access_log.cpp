#include "server/http/access_log.h"

#include <cstdio>

namespace talo::server
{

namespace
{

void appendBounded(std::string &line, std::string_view text, std::size_t max)
{
    for (char c : text.substr(0, max)) {
        const auto b = static_cast<unsigned char>(c);
        line.push_back(b < 0x20 || b == 0x7F ? '?' : c);
    }
}

} // namespace

std::string accessLogLine(std::string_view peer,
    std::string_view method,
    std::string_view path,
    int status,
    std::size_t bytes,
    std::chrono::microseconds took)
{
    std::string line;
    line.reserve(320);
    appendBounded(line, peer, 64);
    line += ' ';
    appendBounded(line, method, 16);
    line += ' ';
    appendBounded(line, path, 200);
    line += ' ';
    line += std::to_string(status);
    line += ' ';
    line += std::to_string(bytes);
    char ms[32];
    std::snprintf(ms, sizeof ms, " %.1f\n", static_cast<double>(took.count()) / 1000.0);
    line += ms;
    return line;
}

} // namespace talo::server
