#pragma once

// The handler's exchange over the real transports (UDP pool, TCP after truncation, DoH).

#include "dns/handler.hpp"
#include "dns/upstream_exchange.hpp"

namespace wardlet::dns {

class UpstreamExchanger final : public Exchanger {
public:
    explicit UpstreamExchanger(const base::Clock& clock = base::systemClock()) : x_(clock) {}
    boost::asio::awaitable<Result<wire::Bytes>> Exchange(std::span<const std::uint8_t> query, std::string_view address,
                                                         std::chrono::nanoseconds timeout) override {
        co_return co_await x_.Exchange(query, address, timeout);
    }
    void Close() override { x_.Close(); }

private:
    UpstreamExchange x_;
};

}  // namespace wardlet::dns
