#pragma once

// The open connections of one server, whatever their protocol; internal to
// net/. Sessions add themselves from the accept loop and remove themselves
// when they end (on their strands); Shutdown walks the set from its own
// thread. One mutex guards the set; Drain and Close only post to the
// session's strand, so calling them under it never waits on a session.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace wardlet::net {

class Connection {
public:
    virtual ~Connection() = default;
    // Finish the request in progress (a stream goes on), then close; close at
    // once when waiting for a request.
    virtual void Drain() = 0;
    // Close now, ending a stream and abandoning a request in progress.
    virtual void Close() = 0;
};

class ConnectionSet {
public:
    // A connection added while draining is told to drain at once.
    void Add(std::shared_ptr<Connection> c);
    void Remove(const Connection* c);
    std::size_t Size() const;

    void DrainAll();
    void CloseAll();
    // True when the set became empty before the deadline.
    bool WaitEmptyUntil(std::chrono::steady_clock::time_point deadline);
    void WaitEmpty();

private:
    mutable std::mutex mu_;
    std::condition_variable empty_;
    std::unordered_map<const Connection*, std::shared_ptr<Connection>> conns_;
    bool draining_ = false;
};

}  // namespace wardlet::net
