#pragma once

// Where a handler's answer meets the connection waiting for it; internal to
// net/. The handler side (through Responder) may deliver from any thread; the
// connection side watches from its loop. The wake-up is called under the
// lock, when an answer came or Gone was first asked (at once by SetWake when
// that happened before it), and must only post; after Abandon returns no
// wake-up runs, so a late answer never touches a connection (or server) that
// has gone. A handler doing long work asks for Gone; from then on the
// connection watches its peer while it waits. A connection that calls its
// handler on its own thread looks for the answer after the call and sets the
// wake-up only when none came, so a request answered at once costs no post.

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "net/message.hpp"
#include "net/stream_channel.hpp"

namespace wardlet::net {

struct Answer {
    Response head;                           // status and headers; the body too unless streamed
    std::shared_ptr<StreamChannel> stream;   // set: the body comes through this channel
};

class AnswerSlot {
public:
    AnswerSlot() = default;
    // `connection`: the executor of the connection that waits (see
    // Responder::Executor), kept until Abandon, so a slot that outlives its
    // server holds nothing of it.
    explicit AnswerSlot(boost::asio::any_io_executor connection) : connection_(std::move(connection)) {}

    // Empty once abandoned.
    boost::asio::any_io_executor Connection();

    // The first answer is kept; later ones, and any after Abandon, are dropped
    // (a dropped stream is ended at once, so its writer learns of it).
    void Deliver(Answer answer);

    void SetWake(std::function<void()> wake);
    std::optional<Answer> Take();
    // The connection no longer waits. Before an answer came, this stops Gone.
    void Abandon();

    // Stops when the answer can no longer be delivered: the peer closed or
    // the server stopped first. Asking wakes the connection to watch its peer.
    std::stop_token Gone();
    // Whether Gone was asked for.
    bool Watched();

private:
    std::mutex mu_;
    std::optional<Answer> answer_;
    bool delivered_ = false;
    bool abandoned_ = false;
    bool watched_ = false;
    bool lostUnanswered_ = false;  // abandoned before an answer came
    // Made when Gone is first asked: most answers come without it.
    std::stop_source gone_{std::nostopstate};
    std::function<void()> wake_;
    boost::asio::any_io_executor connection_;
};

}  // namespace wardlet::net
