#pragma once

// One job run on a thread of its own whenever it is kicked; kicks while the
// job waits or runs fold into one more run. The caches use it so that a query
// thread that finds them stale never runs a tool itself.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace wardlet::sysdns {

class BackgroundReader {
public:
    explicit BackgroundReader(std::function<void()> job);
    // Stops the thread after the run in progress.
    ~BackgroundReader();
    BackgroundReader(const BackgroundReader&) = delete;
    BackgroundReader& operator=(const BackgroundReader&) = delete;

    void Kick();

private:
    std::function<void()> job_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    bool pending_ = false;
    std::jthread thread_;  // last: it starts once the rest is built
};

}  // namespace wardlet::sysdns
