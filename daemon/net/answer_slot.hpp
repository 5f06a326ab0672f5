#pragma once

// Where a handler's answer meets the connection waiting for it; internal to
// net/. The handler side (through Responder) may deliver from any thread; the
// connection side watches from its strand. The wake-up is called under the
// lock and must only post; after Abandon returns no wake-up runs, so a late
// answer never touches a connection (or server) that has gone.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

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
    // The connection no longer waits.
    void Abandon();

private:
    std::mutex mu_;
    std::optional<Answer> answer_;
    bool delivered_ = false;
    bool abandoned_ = false;
    std::function<void()> wake_;
};

}  // namespace wardlet::net
