#pragma once

// Blocking DNS exchanges of the daemon's own stub resolver: plain DNS to one
// server, on the calling thread, waiting in poll() so that every wait ends by the
// lookup's deadline or soon after a stop request.
//
//   StubQuery::Make(name, type)   a query with a fresh random ID and what a reply must match
//   UdpChannel::Open(server)      a connected UDP socket: the kernel drops datagrams
//                                 from anyone but the server
//   UdpChannel::Exchange(...)     sends a batch of queries together and collects a
//                                 reply for each, resending the unanswered ones
//   ExchangeTCP(server, query, ...)  one query over a fresh TCP connection
//
// Errors are short causes ("i/o timeout", "canceled", "read: connection refused");
// the resolver puts the host and server in front.

#include <chrono>
#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

#include "base/file_io.hpp"
#include "base/result.hpp"
#include "dns/upstream_address.hpp"
#include "dns/wire_message.hpp"

namespace wardlet::dns::stub {

using SteadyClock = std::chrono::steady_clock;

// When a lookup gives up: its overall deadline, or a stop request.
struct Limits {
    std::stop_token stop;
    SteadyClock::time_point deadline;
};

struct StubQuery {
    wire::Question question;
    std::uint16_t id = 0;
    wire::Bytes msg;

    static Result<StubQuery> Make(const wire::Name& name, std::uint16_t type);
};

class UdpChannel {
  public:
    static Result<UdpChannel> Open(const PlainEndpoint& server);

    // Every query is sent at once and its reply awaited for tryTimeout; the
    // unanswered ones are sent again, tries sends in all. A query keeps its ID
    // across sends, so a late reply to an earlier send still counts. The result
    // holds one entry per query, in order.
    std::vector<Result<wire::Bytes>> Exchange(std::span<const StubQuery> queries,
                                              std::chrono::milliseconds tryTimeout, int tries,
                                              const Limits& limits);

  private:
    explicit UdpChannel(base::UniqueFd fd) : fd_(std::move(fd)) {}
    base::UniqueFd fd_;
};

// One length-prefixed exchange over a new connection, bounded by until and the limits.
Result<wire::Bytes> ExchangeTCP(const PlainEndpoint& server, const StubQuery& query,
                                SteadyClock::time_point until, const Limits& limits);

}  // namespace wardlet::dns::stub
