#pragma once
// A socket's address in the form the front's address rules take.

#include "server/http/addresses.h"

#include <boost/asio/ip/address.hpp>

namespace talo::server
{

inline AddressBytes asV6(const boost::asio::ip::address &a)
{
    namespace ip = boost::asio::ip;
    return a.is_v4() ? ip::make_address_v6(ip::v4_mapped, a.to_v4()).to_bytes()
                     : a.to_v6().to_bytes();
}

} // namespace talo::server
