#pragma once

// A scripted change source on a fake clock: each step happens a given time
// after the previous one and names the watched paths it touches (or the
// network). Waiting moves the clock; a path nobody watches produces nothing.
// With the script used up, a wait with a time-out lets the time pass and one
// without ends the watcher.

#include <deque>
#include <functional>
#include <map>
#include <string>

#include "base/clock.hpp"
#include "platform/change_watch.hpp"

namespace wardlet::platform {

class FakeChangeSource final : public ChangeSource {
public:
    struct Step {
        std::chrono::milliseconds after{0};
        std::vector<std::filesystem::path> touched;  // watched paths with an event
        bool network = false;
        bool gone = false;
        std::function<void()> before;  // a file-system change made as the step happens
    };

    explicit FakeChangeSource(base::FakeClock& clock) : clock_(clock) {}

    void Script(std::vector<Step> steps) { steps_.assign(steps.begin(), steps.end()); }

    int Watch(const std::filesystem::path& path, bool) override {
        watched_[next_] = path;
        return next_++;
    }
    void Unwatch(int watch) override { watched_.erase(watch); }

    std::optional<std::vector<ChangeEvent>> Wait(std::stop_token stop,
                                                 std::optional<std::chrono::milliseconds> timeout) override {
        if (stop.stop_requested()) return std::nullopt;
        if (steps_.empty()) {
            if (!timeout) return std::nullopt;
            clock_.Advance(*timeout);
            return std::vector<ChangeEvent>{};
        }
        Step& s = steps_.front();
        if (timeout && *timeout < s.after) {
            clock_.Advance(*timeout);
            s.after -= *timeout;
            return std::vector<ChangeEvent>{};
        }
        clock_.Advance(s.after);
        Step step = std::move(s);
        steps_.pop_front();
        if (step.before) step.before();
        std::vector<ChangeEvent> out;
        if (step.network) out.push_back({.watch = -1, .network = true, .gone = false});
        for (const auto& p : step.touched)
            for (const auto& [id, path] : watched_)
                if (path == p) out.push_back({.watch = id, .network = false, .gone = step.gone});
        return out;
    }

    // The paths watched now.
    std::vector<std::filesystem::path> Watched() const {
        std::vector<std::filesystem::path> out;
        for (const auto& [_, p] : watched_) out.push_back(p);
        return out;
    }

private:
    base::FakeClock& clock_;
    std::deque<Step> steps_;
    std::map<int, std::filesystem::path> watched_;
    int next_ = 1;
};

}  // namespace wardlet::platform
