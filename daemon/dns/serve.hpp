#pragma once

// The contract between the DNS listeners (UDP, TCP, later DNS over HTTPS) and the
// handler that answers queries.
//
// Threading: each UDP listener socket has its own thread running its own
// single-threaded io_context; ServeDNS is called on that thread. A query that can be
// answered at once (blocked, canary, cache hit, error) is written through the writer
// before ServeDNS returns. A query that needs a lookup takes `w.Detach()` and
// `w.Executor()` and continues as a coroutine on that executor (the receiving thread),
// so its upstream sockets and timers stay on one thread; the detached writer may be
// used from any thread. Nothing may block the calling thread: waiting for another
// thread's work must be asynchronous.

#include <cstdint>
#include <memory>
#include <span>

#include <boost/asio/any_io_executor.hpp>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "dns/wire_message.hpp"

namespace wardlet::dns {

class ResponseWriter {
public:
    virtual ~ResponseWriter() = default;

    virtual const boost::asio::ip::address& RemoteIP() const = 0;
    virtual std::uint16_t RemotePort() const = 0;
    // The client's own text when it named no IP address (a proxy's
    // X-Forwarded-For entry); empty otherwise.
    virtual std::string_view RemoteName() const { return {}; }
    // Replies over UDP are truncated to what the client accepts; others go whole.
    virtual bool IsUDP() const = 0;

    // Sends one reply; a second call is ignored.
    virtual void WriteMsg(std::span<const std::uint8_t> reply) = 0;

    // A writer for the same client that stays valid after ServeDNS returns and may
    // be used from any thread. Destroying it without a reply sends none (a TCP
    // connection then closes).
    virtual std::unique_ptr<ResponseWriter> Detach() = 0;

    // Where follow-up work of this query runs: the receiving thread.
    virtual boost::asio::any_io_executor Executor() const = 0;
};

class QueryHandler {
public:
    virtual ~QueryHandler() = default;

    // `msg` is the whole request; `info` its validated parse. Over UDP and TCP the
    // message passed the acceptance rules (one question, a query or notify).
    virtual void ServeDNS(ResponseWriter& w, std::span<const std::uint8_t> msg, const wire::Info& info) = 0;

    // Called once by Shutdown of the server after the listeners stopped.
    virtual void Close() {}
};

}  // namespace wardlet::dns
