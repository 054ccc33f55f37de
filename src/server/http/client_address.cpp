/*
 * Picks the client address out of what proxies report. The forwarded values are flattened into one
 * list of hops, which is walked from its right end until an address outside the trusted ranges
 * turns up.
 */
#include "server/http/client_address.h"

#include "server/http/asio_address.h"

#include <boost/asio/ip/address.hpp>

#include <iterator>

namespace talo::server
{

namespace asio = boost::asio;

std::optional<std::string> forwardedClient(const std::vector<std::string_view> &forwardedFor,
    std::optional<std::string_view> realIp,
    const std::vector<AddressRange> &trustedProxies)
{
    std::vector<std::string_view> hops;
    for (std::string_view value : forwardedFor) {
        while (!value.empty()) {
            const auto comma = value.find(',');
            std::string_view hop = value.substr(0, comma);
            const auto b = hop.find_first_not_of(" \t");
            const auto e = hop.find_last_not_of(" \t");
            // An empty entry between commas stays as an empty hop, which ends the search without a
            // client if the walk reaches it; a trailing comma adds none.
            hops.push_back(
                b == std::string_view::npos ? std::string_view() : hop.substr(b, e - b + 1));
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
    }
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(std::string(*it), ec);
        if (ec)
            return std::nullopt; // a trusted proxy wrote it; garbage left of it proves nothing
        // When every hop is trusted, the left-most one is the answer.
        if (!inAnyRange(asV6(address), trustedProxies) || std::next(it) == hops.rend())
            return address.to_string();
    }
    // Reached only without any hops, since the loop returns at the left-most one at the latest.
    if (!realIp)
        return std::nullopt;
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(*realIp), ec);
    if (ec)
        return std::nullopt;
    return address.to_string();
}

} // namespace talo::server
