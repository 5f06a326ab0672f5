/*
 * Carries a handler's answer to its connection through an AnswerSlot, and a streamed body through
 * a StreamChannel. A Responder holds the slot until it answers; an empty slot_ marks it as
 * answered or moved from. Stream delivers the status and headers together with a channel, and the
 * sink it returns pushes chunks into that same channel.
 */
#include "net/responder.hpp"

#include "net/answer_slot.hpp"
#include "net/stream_channel.hpp"

namespace wardlet::net {

StreamSink::StreamSink(std::shared_ptr<StreamChannel> channel) : channel_(std::move(channel)) {}

StreamSink::~StreamSink() { channel_->CloseWrites(); }

bool StreamSink::Write(std::string chunk) {
    auto owned = std::make_shared<const std::string>(std::move(chunk));
    // Taken before owned is moved; the string itself stays in place on the heap, so the view
    // remains valid.
    const std::string_view bytes = *owned;
    return channel_->Push({std::move(owned), bytes});
}

bool StreamSink::Write(std::shared_ptr<const void> owner, std::string_view bytes) {
    return channel_->Push({std::move(owner), bytes});
}

std::size_t StreamSink::Pending() const { return channel_->Pending(); }

void StreamSink::OnDrained(std::function<void()> fn) { channel_->OnDrained(std::move(fn)); }

void StreamSink::Abort() { channel_->Abort(); }

void StreamSink::Close() { channel_->CloseWrites(); }

bool StreamSink::Ended() const { return channel_->Ended(); }

void StreamSink::OnEnd(std::function<void()> fn) { channel_->OnEnd(std::move(fn)); }

Responder::Responder(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}

Responder::~Responder() {
    if (slot_) slot_->Deliver(Answer{Response{.status = 500}, nullptr});
}

Responder::Responder(Responder&&) noexcept = default;

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // The request this object still held would lose its last chance of an answer, so it gets
        // the destructor's 500.
        if (slot_) slot_->Deliver(Answer{Response{.status = 500}, nullptr});
        slot_ = std::move(other.slot_);
    }
    return *this;
}

void Responder::Respond(Response response) {
    if (!slot_) return;
    slot_->Deliver(Answer{std::move(response), nullptr});
    // Dropping the slot keeps the destructor from delivering a 500 after this answer.
    slot_.reset();
}

std::stop_token Responder::PeerGone() const { return slot_ ? slot_->Gone() : std::stop_token{}; }

boost::asio::any_io_executor Responder::Executor() const {
    return slot_ ? slot_->Connection() : boost::asio::any_io_executor{};
}

std::shared_ptr<StreamSink> Responder::Stream(int status, Headers headers) {
    auto channel = std::make_shared<StreamChannel>();
    if (slot_) {
        slot_->Deliver(Answer{Response{.status = status, .headers = std::move(headers)}, channel});
        slot_.reset();
    } else {
        // No connection will consume this channel, so it ends here: Write returns false and OnEnd
        // runs its callback at once.
        channel->End();
    }
    return std::make_shared<StreamSink>(std::move(channel));
}

}  // namespace wardlet::net
