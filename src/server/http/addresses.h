#pragma once
// Client addresses as the front's rules see them: ranges of trusted proxies, and the group an
// address counts in for the per-address limits.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talo::server
{

// An IPv6 address; IPv4 as IPv4-mapped IPv6.
using AddressBytes = std::array<unsigned char, 16>;

// An address with a prefix length, IPv4 kept as IPv4-mapped IPv6.
struct AddressRange {
    AddressBytes bytes{};
    int prefix = 128;
};
// "ADDR" or "ADDR/PREFIX", IPv4 or IPv6; nothing when it is not one.
std::optional<AddressRange> parseAddressRange(std::string_view text);

bool inRange(const AddressBytes &address, const AddressRange &range);
bool inAnyRange(const AddressBytes &address, const std::vector<AddressRange> &ranges);

// One IPv6 client usually holds a whole /64: the limits count that, not each address in it.
// IPv4 counts as itself.
std::string addressGroup(const AddressBytes &address);

// What per-address limits count an address as: itself, or for IPv6 its /64. The text itself
// when it is no address.
std::string limitGroup(std::string_view address);

} // namespace talo::server
