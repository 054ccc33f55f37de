#include "server/site/refused_names.h"

#include "core/cp1252.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace talo::server
{

bool readRefusedNames(const std::string &path, std::vector<std::string> &names, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    names.clear();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        // Compared with the names as submitted: Windows-1252 bytes.
        names.push_back(cp1252::fromUtf8Lossy(line));
    }
    return true;
}

namespace
{

// '*' matches any bytes, '?' one byte, everything else itself.
bool globMatch(std::string_view pattern, std::string_view name)
{
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

void RefusedNames::assign(std::vector<std::string> patterns)
{
    patterns_.store(std::make_shared<const std::vector<std::string>>(std::move(patterns)));
}

bool RefusedNames::refused(std::string_view name) const
{
    const auto patterns = patterns_.load();
    return patterns && std::any_of(patterns->begin(), patterns->end(), [&](const std::string &p) {
        return globMatch(p, name);
    });
}

} // namespace talo::server
