#pragma once

// Where a handler's answer meets the connection waiting for it; internal to
// net/. The handler side (through Responder) may deliver from any thread; the
// connection side watches from its strand. The wake-up is called under the
// lock, when an answer came or Gone was first asked, and must only post; after Abandon returns no wake-up runs, so a late
// answer never touches a connection (or server) that has gone. A handler
// doing long work asks for Gone; from then on the connection watches its peer
// while it waits.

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
    std::stop_source gone_;
    std::function<void()> wake_;
};

}  // namespace wardlet::net
