#pragma once

#include <boost/asio/ip/address.hpp>

namespace wardlet::net {

// IPv4-mapped IPv6 peers (a dual-stack listener) are given as IPv4.
inline boost::asio::ip::address PlainAddress(const boost::asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

}  // namespace wardlet::net
