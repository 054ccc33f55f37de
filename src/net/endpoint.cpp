#include "net/endpoint.h"

#include "protocol/protocol.h"

#include <cstdlib>

#ifndef TALO_DEFAULT_HOST
#error "TALO_DEFAULT_HOST comes from the TALO_HOST cache variable"
#endif

namespace talo::net
{

const std::string_view kDefaultHost = TALO_DEFAULT_HOST;

std::string siteHost()
{
    const char *host = std::getenv("TALO_ZEZEZ_HOST");
    return host != nullptr && host[0] != '\0' ? std::string(host) : std::string(kDefaultHost);
}

std::optional<int> parsePort(std::string_view text)
{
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

std::optional<int> portOverride()
{
    const char *port = std::getenv("TALO_ZEZEZ_PORT");
    return port != nullptr ? parsePort(port) : std::nullopt;
}

std::string highscoreUrl(std::string_view host)
{
    std::string url = "http://";
    url.append(host).append(protocol::kHighscorePath);
    return url;
}

} // namespace talo::net
