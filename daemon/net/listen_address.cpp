/*
 * Splits the text into host and port, checks the port, then takes the host as an address literal
 * or, failing that, looks it up with a blocking call.
 */
#include "net/listen_address.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/ip.hpp"

namespace wardlet::net {
namespace asio = boost::asio;
using asio::ip::tcp;

Result<tcp::endpoint> ResolveListenAddress(std::string_view address) {
    auto hp = base::splitHostPort(address);
    if (!hp) return fail(hp.error());
    unsigned port = 0;
    if (!hp->port.empty()) {
        const char* end = hp->port.data() + hp->port.size();
        auto [p, ec] = std::from_chars(hp->port.data(), end, port);
        // from_chars stops at the first non-digit, so p != end rejects "80x". 65536 fits in
        // unsigned and must be refused here, as the cast below would wrap it to 0.
        if (ec != std::errc() || p != end || port > 65535)
            return fail(fmt::format("address {}: invalid port", address));
    }
    const auto p16 = static_cast<std::uint16_t>(port);
    if (hp->host.empty()) return tcp::endpoint(asio::ip::address_v6::any(), p16);

    boost::system::error_code ec;
    asio::ip::address ip = asio::ip::make_address(hp->host, ec);
    if (ec) {
        asio::io_context io;
        tcp::resolver resolver(io);
        auto found = resolver.resolve(hp->host, "", ec);
        if (ec || found.empty()) return fail(fmt::format("lookup {}: no such host", hp->host));
        // Stands when the lookup gives no IPv4 address.
        ip = found.begin()->endpoint().address();
        for (const auto& entry : found) {
            if (entry.endpoint().address().is_v4()) {
                ip = entry.endpoint().address();
                break;
            }
        }
    }
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    return tcp::endpoint(ip, p16);
}

}  // namespace wardlet::net
