/*
 * Runs rebuilds one after another on a background thread. Requests made during a run are merged
 * into one that follows it, with the flags shared under mu_.
 */
#include "api/rebuilder.hpp"

#include "base/thread_role.hpp"

namespace wardlet::api {

Rebuilder::Rebuilder(Run run)
    : run_(std::move(run)),
      worker_(base::startBackgroundThread("rule-rebuild", [this](std::stop_token st) { loop(st); })) {}

Rebuilder::~Rebuilder() { Stop(); }

void Rebuilder::Request(RebuildAsk ask) {
    {
        std::lock_guard lock(mu_);
        pending_ = true;
        // Or-ed, so a plain request cannot weaken a forced one that is still waiting.
        ask_.force = ask_.force || ask.force;
        ask_.catalog = ask_.catalog || ask.catalog;
    }
    cv_.notify_all();
}

void Rebuilder::Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (!worker_.joinable()) return;
    worker_.request_stop();
    cv_.notify_all();
    worker_.join();
}

void Rebuilder::Idle() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !pending_ && !running_; });
}

void Rebuilder::loop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (true) {
        cv_.wait(lock, stop, [&] { return pending_; });
        // Checked before pending work, so a request still waiting at the stop is dropped.
        if (stop.stop_requested()) return;
        RebuildAsk ask = ask_;
        ask_ = {};
        pending_ = false;
        // Set under the same lock that clears pending_, so Idle cannot return between the two.
        running_ = true;
        // Released for the run, so Request does not wait for a rebuild to end.
        lock.unlock();
        run_(stop, ask);
        lock.lock();
        running_ = false;
        cv_.notify_all();
    }
}

}  // namespace wardlet::api
