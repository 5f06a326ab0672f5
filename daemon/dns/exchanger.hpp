#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "dns/upstream.hpp"
#include "dns/wire_types.hpp"

namespace wardlet::dns {

// One upstream exchange: a query sent to one resolver, its reply back.
class Exchanger {
public:
    virtual ~Exchanger() = default;
    // The reply carries the query's ID; transport errors and mismatched replies are errors.
    virtual boost::asio::awaitable<Result<wire::Bytes>> Exchange(std::span<const std::uint8_t> query,
                                                                 const Upstream& to,
                                                                 std::chrono::nanoseconds timeout) = 0;
    // The same for an address in canonical text (upstream_address.hpp), parsed for
    // this one exchange; an address that does not parse is the error.
    boost::asio::awaitable<Result<wire::Bytes>> Exchange(std::span<const std::uint8_t> query,
                                                         std::string_view address,
                                                         std::chrono::nanoseconds timeout);
    // Ends pooling of idle sockets; later exchanges still work.
    virtual void Close() {}
};

}  // namespace wardlet::dns
