#pragma once

// The open connections of one server, whatever their protocol, and the budget
// they share; internal to net/. Sessions add themselves from the loop that
// accepted them and remove themselves when they end (on their loops); Shutdown walks the
// set from its own thread. One mutex guards the set; Drain and Close only post
// to the session's loop, so calling them under it never waits on a session.
// Admit keeps the budget of ConnectionLimits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/query.hpp>

#include "net/connection_limits.hpp"

namespace wardlet::net {

// The event loop an executor runs on: connections are counted by it.
template <class Executor>
const void* LoopOf(const Executor& ex) {
    const boost::asio::execution_context& loop =
        boost::asio::query(ex, boost::asio::execution::context);
    return &loop;
}

class Connection {
public:
    // `loop`: the event loop it is served on (LoopOf), or none.
    explicit Connection(boost::asio::ip::address peer, const void* loop = nullptr)
        : peer_(peer), loop_(loop) {}
    virtual ~Connection() = default;
    // Finish the request in progress (a stream goes on), then close; close at
    // once when waiting for a request.
    virtual void Drain() = 0;
    // Close now, ending a stream and abandoning a request in progress.
    virtual void Close() = 0;

    const boost::asio::ip::address& Peer() const { return peer_; }
    // The session's own marks, from its loop: waiting for a request (from
    // now on), or serving one. A new connection counts as waiting.
    void MarkIdle();
    void MarkBusy();

private:
    friend class ConnectionSet;
    static constexpr std::int64_t kBusy = -1;

    const boost::asio::ip::address peer_;
    const void* const loop_;
    std::atomic<std::int64_t> idleSince_{0};  // when it fell idle, in the order of all connections; or kBusy
};

class ConnectionSet {
public:
    explicit ConnectionSet(ConnectionLimits limits = {}) : limits_(limits) {}

    // Whether a new connection from `peer` may be served; when the total is
    // reached, makes room by closing the longest-waiting connection.
    Refusal Admit(const boost::asio::ip::address& peer);
    // Admit, with the connection counted from then on rather than from its
    // Add, which then says so: loops that accept at the same time cannot
    // pass the limits between one's admission and its Add.
    Refusal Reserve(const boost::asio::ip::address& peer);
    // A connection added while draining is told to drain at once.
    // `reserved`: counted since its Reserve.
    void Add(std::shared_ptr<Connection> c, bool reserved = false);
    void Remove(const Connection* c);
    std::size_t Size() const;
    // The index in `loops` of the loop serving the fewest connections; of
    // equals, the first from `from` on (wrapping), so a loop asking from
    // itself keeps what it ties for.
    std::size_t LeastLoaded(std::span<const void* const> loops, std::size_t from) const;

    void DrainAll();
    void CloseAll();
    // True when the set became empty before the deadline.
    bool WaitEmptyUntil(std::chrono::steady_clock::time_point deadline);
    void WaitEmpty();

private:
    // Holding mu_: closes the connection (of a network peer when `networkOnly`)
    // that has waited longest for a request; false when none waits.
    bool evictLongestIdle(bool networkOnly);

    const ConnectionLimits limits_;
    mutable std::mutex mu_;
    std::condition_variable empty_;
    struct Entry {
        std::shared_ptr<Connection> conn;
        bool evicted = false;  // closed to make room, not yet removed
    };
    // Counts of the connections still served (not evicted).
    struct Counts {
        std::size_t all = 0;
        std::size_t network = 0;  // from peers other than loopback
    };
    Refusal admitLocked(const boost::asio::ip::address& peer);
    void count(const boost::asio::ip::address& peer, int by);

    std::unordered_map<const Connection*, Entry> conns_;
    std::unordered_map<boost::asio::ip::address, std::size_t> perAddress_;
    std::unordered_map<const void*, std::size_t> perLoop_;  // connections not yet removed, by loop
    Counts live_;
    bool draining_ = false;
};

}  // namespace wardlet::net
