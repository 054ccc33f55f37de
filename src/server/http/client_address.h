#pragma once
// Whom a request behind a trusted reverse proxy counts for.

#include "server/http/addresses.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talo::server
{

// The right-most address in X-Forwarded-For that is not a trusted proxy itself (the ones left
// of it are what the client claims), or X-Real-IP when that is all there is. `forwardedFor`
// holds the value of each X-Forwarded-For field in order. The address in its usual text form;
// nothing when the proxy names no client.
std::optional<std::string> forwardedClient(const std::vector<std::string_view> &forwardedFor,
    std::optional<std::string_view> realIp,
    const std::vector<AddressRange> &trustedProxies);

} // namespace talo::server
