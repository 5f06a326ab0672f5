#pragma once

// The threads that feed the live streams: the hub's notify only posts here,
// so a DNS worker publishing a record never formats JSON or touches a socket
// queue. Each stream is drained on a strand of its own, so its records go out
// in order while other streams are drained beside it.

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace wardlet::api {

class StreamPump {
public:
    static constexpr int kThreads = 2;
    using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

    StreamPump() : pool_(kThreads) {}
    ~StreamPump() { Stop(); }
    StreamPump(const StreamPump&) = delete;
    StreamPump& operator=(const StreamPump&) = delete;

    // What is posted to one strand runs in turn on the pump threads; after
    // Stop, never.
    Strand MakeStrand() { return boost::asio::make_strand(pool_.get_executor()); }
    // Runs what is queued, then joins the threads.
    void Stop();

private:
    boost::asio::thread_pool pool_;
};

}  // namespace wardlet::api
