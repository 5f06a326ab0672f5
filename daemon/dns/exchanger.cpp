/*
 * Parses the upstream's text address and passes the query on to the virtual Exchange overload; a
 * failed parse returns its error before anything is sent.
 */
#include "dns/exchanger.hpp"

namespace wardlet::dns {

boost::asio::awaitable<Result<wire::Bytes>> Exchanger::Exchange(std::span<const std::uint8_t> query,
                                                                std::string_view address,
                                                                std::chrono::nanoseconds timeout) {
    auto to = Upstream::Parse(address);
    if (!to) co_return fail(to.error());
    co_return co_await Exchange(query, *to, timeout);
}

}  // namespace wardlet::dns
