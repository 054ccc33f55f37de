/*
 * Parses address ranges, tests addresses against them and names the group an address counts in.
 * Comparisons work on one 16-byte form with IPv4 mapped into IPv6, so a single bitwise test serves
 * both families.
 */
#include "server/http/addresses.h"

#include "server/http/asio_address.h"
#include "server/http/target.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace talo::server
{

namespace asio = boost::asio;

std::optional<AddressRange> parseAddressRange(std::string_view text)
{
    const auto slash = text.find('/');
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(text.substr(0, slash)), ec);
    if (ec)
        return std::nullopt;
    const int full = address.is_v4() ? 32 : 128;
    int prefix = full;
    if (slash != std::string_view::npos) {
        const auto n = parseInteger(text.substr(slash + 1));
        if (!n || *n < 0 || *n > full || text.substr(slash + 1).front() == '-')
            return std::nullopt;
        prefix = static_cast<int>(*n);
    }
    AddressRange r;
    r.bytes = asV6(address);
    // The mapped form puts 96 fixed bits before an IPv4 address, so an IPv4 /8 becomes /104, and
    // an IPv4 /0 becomes /96 and still matches IPv4 alone.
    r.prefix = address.is_v4() ? prefix + 96 : prefix;
    return r;
}

bool inRange(const AddressBytes &address, const AddressRange &range)
{
    int bits = range.prefix;
    for (std::size_t i = 0; i < address.size() && bits > 0; ++i, bits -= 8) {
        // A prefix of 20 compares two whole bytes, then the third under 0xF0. Bits past the prefix
        // are ignored on both sides; prefix 0 matches everything.
        const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
        if ((address[i] & mask) != (range.bytes[i] & mask))
            return false;
    }
    return true;
}

bool inAnyRange(const AddressBytes &address, const std::vector<AddressRange> &ranges)
{
    return std::any_of(ranges.begin(), ranges.end(), [&](const AddressRange &r) {
        return inRange(address, r);
    });
}

std::string addressGroup(const AddressBytes &address)
{
    const asio::ip::address_v6 v6(address);
    // Mapped addresses start with eight zero bytes, so without this case all IPv4 clients would
    // share one /64 group.
    if (v6.is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    auto bytes = address;
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

std::string limitGroup(std::string_view address)
{
    boost::system::error_code ec;
    const auto a = asio::ip::make_address(std::string(address), ec);
    return ec ? std::string(address) : addressGroup(asV6(a));
}

} // namespace talo::server
