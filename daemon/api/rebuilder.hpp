#pragma once

// The background rule rebuilds that policy changes start: one runs, and at
// most one more waits, taking every request made meanwhile (their force and
// catalog wishes OR-ed), so a burst of edits costs two rebuilds, not one each.
// Request never waits; Stop ends the worker (a rebuild in progress sees its
// context stop) and joins it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace wardlet::api {

struct RebuildAsk {
    bool force = false;    // download every enabled list again
    bool catalog = false;  // reload the category catalog first
};

class Rebuilder {
public:
    using Run = std::function<void(std::stop_token, RebuildAsk)>;
    explicit Rebuilder(Run run);
    ~Rebuilder();
    Rebuilder(const Rebuilder&) = delete;
    Rebuilder& operator=(const Rebuilder&) = delete;

    void Request(RebuildAsk ask);
    void Stop();
    // Blocks until nothing runs or waits (tests).
    void Idle();

private:
    void loop(std::stop_token stop);

    const Run run_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool pending_ = false;
    bool running_ = false;
    RebuildAsk ask_;
    std::jthread worker_;  // last: started after the state it reads
};

}  // namespace wardlet::api
