/*
 * Turns canonical resolver text into an Upstream: a URL keeps just its text and the DoH kind,
 * while a plain address also gets the binary endpoint to dial.
 */
#include "dns/upstream.hpp"

#include <algorithm>

#include "dns/upstream_address.hpp"

namespace wardlet::dns {

Result<Upstream> Upstream::Parse(std::string_view address) {
    Upstream up{.address = std::string(address)};
    if (IsDoHUpstream(address)) {
        up.kind = Kind::DoH;
        return up;
    }
    auto ep = ParsePlainEndpoint(address);
    if (!ep) return fail(ep.error());
    boost::asio::ip::address ip;
    if (ep->ip.isV4()) {
        boost::asio::ip::address_v4::bytes_type b;
        // IPAddr holds IPv4 in mapped form, so the four address bytes are 12 to 15.
        std::copy(ep->ip.bytes.begin() + 12, ep->ip.bytes.end(), b.begin());
        ip = boost::asio::ip::address_v4(b);
    } else {
        ip = boost::asio::ip::address_v6(ep->ip.bytes);
    }
    up.endpoint = boost::asio::ip::udp::endpoint(ip, ep->port);
    return up;
}

}  // namespace wardlet::dns
