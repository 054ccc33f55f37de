/*
 * Decides which host and port the highscore requests go to. loadSiteSetting reads the system-wide
 * file and parseSiteSetting turns its text into optional values plus complaints; chooseSite then
 * lays these over the built-in host, and the environment over both. A value that is rejected on
 * the way leaves the one below it in force. Nothing is kept between calls.
 */
#include "net/endpoint.h"

#include "protocol/protocol.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#ifndef TALO_DEFAULT_HOST
#error "TALO_DEFAULT_HOST comes from the TALO_HOST cache variable"
#endif

namespace talo::net
{

const std::string_view kDefaultHost = TALO_DEFAULT_HOST;

// A later line overrides an earlier one of the same name, but a rejected line changes nothing: a
// port line of 80 followed by one of 0 keeps 80 and adds one complaint.
SiteSetting parseSiteSetting(std::string_view text)
{
    SiteSetting setting;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline. Without the npos case, end + 1 would wrap to 0,
        // nothing would be removed and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before blank and comment lines are skipped, so a complaint gives the line's real
        // place in the file.
        ++number;
        const auto trim = [](std::string_view t) {
            const auto first = t.find_first_not_of(" \t\r");
            if (first == std::string_view::npos)
                return std::string_view();
            return t.substr(first, t.find_last_not_of(" \t\r") + 1 - first);
        };
        line = trim(line);
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        const std::string_view name = trim(line.substr(0, equals));
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : trim(line.substr(equals + 1));
        const auto complain = [&](const std::string &why) {
            setting.complaints.push_back("line " + std::to_string(number) + ": " + why);
        };
        if (equals == std::string_view::npos) {
            complain("no NAME=value");
        } else if (name == kHostVariable) {
            // The colon is refused because the port has a line of its own; a value such as
            // "myhost:8080" is a complaint, not a host with a port.
            if (value.empty() || value.find_first_of(" /?#@:") != std::string_view::npos)
                complain("not a host name: " + std::string(value));
            else
                setting.host = std::string(value);
        } else if (name == kPortVariable) {
            if (const auto port = parsePort(value))
                setting.port = port;
            else
                complain("not a port from 1 to 65535: " + std::string(value));
        } else {
            complain("unknown name " + std::string(name));
        }
    }
    return setting;
}

SiteSetting loadSiteSetting(const std::string &path)
{
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO that nobody writes to.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        SiteSetting none;
        if (errno != ENOENT)
            none.complaints.push_back(std::string("cannot be read: ") + std::strerror(errno));
        return none;
    }
    std::string text;
    char buffer[4096];
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Stops at most one buffer past the limit, so a huge file is not drawn into memory; the
        // size above the limit is what marks it as too large below.
        if (text.size() > kMaxSiteSettingBytes)
            break;
    }
    ::close(fd);
    SiteSetting whole;
    if (failed)
        whole.complaints.push_back("cannot be read");
    else if (text.size() > kMaxSiteSettingBytes)
        whole.complaints.push_back(
            "larger than " + std::to_string(kMaxSiteSettingBytes) + " bytes, not read");
    else
        whole = parseSiteSetting(text);
    return whole;
}

Site chooseSite(const SiteSetting &system, const std::function<const char *(const char *)> &getenv)
{
    Site site{.host = std::string(kDefaultHost), .port = std::nullopt};
    if (system.host)
        site.host = *system.host;
    site.port = system.port;
    const char *host = getenv(std::string(kHostVariable).c_str());
    if (host != nullptr && host[0] != '\0')
        site.host = host;
    const char *port = getenv(std::string(kPortVariable).c_str());
    if (port != nullptr) {
        // An unusable port in the environment leaves the system-wide one in place, without a
        // complaint.
        if (const auto given = parsePort(port))
            site.port = given;
    }
    return site;
}

std::optional<int> parsePort(std::string_view text)
{
    // Five digits give at most 99999, so the sum below cannot overflow an int. Leading zeros count
    // as digits: "00080" is port 80, "000080" is refused.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

std::string highscoreUrl(std::string_view host)
{
    std::string url = "http://";
    url.append(host).append(protocol::kHighscorePath);
    return url;
}

} // namespace talo::net
