#pragma once

// The queue between a handler writing a streamed response and the connection
// sending it; internal to net/. Producers (StreamSink) call from any thread; the
// consuming session calls from its connection's loop. One mutex guards all
// state; the wake-up and the end callbacks are the only calls made under or
// after it, and the wake-up only posts, so neither side ever waits on the other.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace wardlet::net {

// One chunk of a streamed body: bytes its owner keeps alive, so one buffer
// can go out on many streams without a copy for each.
struct StreamChunk {
    std::shared_ptr<const void> owner;
    std::string_view bytes;
};

class StreamChannel {
public:
    // Producer side.
    bool Push(StreamChunk chunk);  // false once closed or ended
    void CloseWrites();            // the response ends after the queued chunks
    std::size_t Pending() const;   // bytes queued plus taken and not yet sent
    bool Ended() const;
    void OnEnd(std::function<void()> fn);
    // `fn` runs each time the last pending byte was sent, on the consumer's
    // thread, outside the lock; it must not block.
    void OnDrained(std::function<void()> fn);
    // Ends the stream now, queued chunks unsent, and has the consumer close
    // its connection (its wake-up sees Aborted).
    void Abort();
    bool Aborted() const;

    // Consumer side. `wake` is called (under the lock, so it must only post)
    // when a chunk or the close arrives while nothing was queued.
    void SetWake(std::function<void()> wake);
    struct Batch {
        std::deque<StreamChunk> chunks;
        bool last = false;  // the producer closed: send the end after these
    };
    Batch Take();
    void Sent(std::size_t bytes);  // one taken chunk of that size went out
    // The stream is over, whatever the reason; later pushes are refused and
    // the end callbacks run (on this thread, outside the lock).
    void End();

private:
    mutable std::mutex mu_;
    std::deque<StreamChunk> queue_;
    std::size_t pending_ = 0;  // bytes pushed and not yet sent
    bool closed_ = false;
    bool ended_ = false;
    bool aborted_ = false;
    std::function<void()> wake_;
    std::function<void()> drained_;
    std::vector<std::function<void()>> onEnd_;
};

}  // namespace wardlet::net
