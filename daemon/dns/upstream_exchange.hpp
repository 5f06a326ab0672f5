#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "dns/exchanger.hpp"
#include "dns/host_pins.hpp"
#include "dns/udp_pool.hpp"
#include "dns/wire_message.hpp"

namespace wardlet::dns {

// Sends one DNS query to one resolver address and returns its reply. Plain
// "IP:port" addresses are asked over UDP on the pool's long-lived sockets
// (udp_pool.hpp), and once more over a fresh TCP connection when the UDP reply is
// truncated; DNS-over-HTTPS URLs are POSTed through the shared HTTP client with
// its own 2 s limit.
//
// Each ask carries a fresh random message ID; a reply counts only when its ID and
// its question (name compared ignoring letter case, type and class) match the ask
// and, over UDP, it came from the address and port asked on the socket asked (one
// of many on random ports). Anything else is discarded and the ask keeps waiting
// until its time-out. The reply handed back carries the query's own ID.
//
// Coroutines run on the caller's executor, which must be a single-threaded event
// loop (the UDP sockets belong to it). Usable outside the query handler.
class UpstreamExchange final : public Exchanger {
public:
    // pins: where DoH upstreams' host names are dialled; none: the platform
    // resolves them.
    explicit UpstreamExchange(const base::Clock& clock = base::systemClock(), HostPins* pins = nullptr)
        : pool_(clock), pins_(pins) {}

    using Exchanger::Exchange;
    // Transport chosen by the address form; the time-out applies to plain DNS only.
    boost::asio::awaitable<Result<wire::Bytes>> Exchange(std::span<const std::uint8_t> query, const Upstream& to,
                                                         std::chrono::nanoseconds timeout) override;

    // UDP through the pool: when an ask fails on a pooled socket that had carried
    // asks before, the query is sent once more on a socket of its own; an ask on a
    // socket new to it is not retried.
    boost::asio::awaitable<Result<wire::Bytes>> ExchangeUDP(std::span<const std::uint8_t> query, const Upstream& to,
                                                            std::chrono::nanoseconds timeout);

    // One length-prefixed exchange over a new TCP connection, closed afterwards.
    boost::asio::awaitable<Result<wire::Bytes>> ExchangeTCP(std::span<const std::uint8_t> query, const Upstream& to,
                                                            std::chrono::nanoseconds timeout);

    // A DNS-over-HTTPS POST to the URL.
    boost::asio::awaitable<Result<wire::Bytes>> AskDoH(std::span<const std::uint8_t> query, std::string_view url);

    // Ends pooling: later asks each get a socket of their own.
    void Close() override { pool_.Close(); }

    UdpPool& pool() { return pool_; }

private:
    // What a truncated UDP reply leads to.
    enum class Truncated { Return, AskOverTCP };
    boost::asio::awaitable<Result<wire::Bytes>> udp(std::span<const std::uint8_t> query, const Upstream& to,
                                                    std::chrono::nanoseconds timeout, Truncated truncated);

    UdpPool pool_;
    HostPins* pins_;
};

}  // namespace wardlet::dns
