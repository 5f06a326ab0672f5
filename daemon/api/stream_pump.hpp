#pragma once

// The thread that feeds the live streams: the hub's notify only posts here,
// so a DNS worker publishing a record never formats JSON or touches a socket
// queue, and each stream is drained by this one thread, in order.

#include <functional>
#include <memory>

#include <boost/asio/thread_pool.hpp>

namespace wardlet::api {

class StreamPump {
public:
    StreamPump() : pool_(1) {}
    ~StreamPump() { Stop(); }
    StreamPump(const StreamPump&) = delete;
    StreamPump& operator=(const StreamPump&) = delete;

    // Runs fn on the pump thread; after Stop, never.
    void Post(std::function<void()> fn);
    // Runs what is queued, then joins the thread.
    void Stop();

private:
    boost::asio::thread_pool pool_;
};

}  // namespace wardlet::api
