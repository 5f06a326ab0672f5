#pragma once

// How a handler answers one request: once, with a whole response or a stream,
// from any thread, during the handler call or later.

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/message.hpp"

namespace wardlet::net {

class AnswerSlot;
class StreamChannel;

// The body of a streamed response (server-sent events): chunks written from
// any thread go out as they come, each flushed on its own. Destroying the last
// reference closes the stream.
class StreamSink {
public:
    explicit StreamSink(std::shared_ptr<StreamChannel> channel);
    ~StreamSink();
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    // Queues a chunk without waiting; false, and the chunk dropped, once the
    // stream is closed or has ended. The queue has no bound of its own: a
    // writer that may outpace its peer checks Pending first, and waits for
    // OnDrained.
    bool Write(std::string chunk);
    // The same for bytes that owner keeps alive until they are sent: one
    // buffer written to many streams is not copied for each.
    bool Write(std::shared_ptr<const void> owner, std::string_view bytes);
    // Bytes written and not yet sent to the peer.
    std::size_t Pending() const;
    // `fn` runs each time every written byte has been sent, on an I/O thread;
    // it must not block.
    void OnDrained(std::function<void()> fn);
    // Ends the stream now, what is queued unsent, and closes its connection.
    void Abort();
    // Ends the response after the queued chunks; the connection may then serve
    // its next request.
    void Close();
    // True once the stream is over: closed and sent, the peer gone, a write
    // failed, or the server stopped.
    bool Ended() const;
    // `fn` runs once when the stream is over, on an I/O thread (at once on this
    // thread when it already is); it must not block.
    void OnEnd(std::function<void()> fn);

private:
    std::shared_ptr<StreamChannel> channel_;
};

// Move-only; answer once. A second answer is ignored (a second Stream gives a
// sink that has ended). Destroyed without an answer it sends 500 with an empty
// body. Answering after the connection has gone does nothing (a stream's sink
// is then ended at once). One Responder is used by one thread at a time.
class Responder {
public:
    explicit Responder(std::shared_ptr<AnswerSlot> slot);
    ~Responder();
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;

    void Respond(Response response);
    // Sends the status and headers now; the body follows through the sink.
    std::shared_ptr<StreamSink> Stream(int status, Headers headers);
    // Stops when nobody waits for the answer any more (the peer closed, the
    // server stopped), so long work can end early; a token that never stops
    // once answered.
    std::stop_token PeerGone() const;
    // The executor of the connection waiting for this answer: work spawned
    // there stays on its I/O thread. Empty for a responder that no connection
    // waits on (any more), and once answered. It is the server's: whatever
    // keeps it past the answer must also hold work on it
    // (asio::prefer(ex, outstanding_work.tracked)), which keeps the server's
    // shutdown waiting until that work is gone.
    boost::asio::any_io_executor Executor() const;

private:
    std::shared_ptr<AnswerSlot> slot_;  // empty once answered or moved from
};

}  // namespace wardlet::net
