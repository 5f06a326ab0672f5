#pragma once

// Follows a configuration directory (its files, its creation and removal) and
// the kernel's routing and interface changes, and calls back once per burst:
// debounced, plus once more after the network has settled. The event source
// is an interface: inotify and a routing netlink socket on Linux, a scripted
// source on a fake clock in tests.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/clock.hpp"

namespace wardlet::platform {

struct ChangeEvent {
    int watch = -1;        // the watch it concerns; -1 for a network event
    bool network = false;  // a routing or interface message
    bool gone = false;     // the watched object was deleted, renamed or revoked
};

class ChangeSource {
public:
    virtual ~ChangeSource() = default;
    // Starts watching path (a directory: its entries too); -1 on failure.
    virtual int Watch(const std::filesystem::path& path, bool directory) = 0;
    virtual void Unwatch(int watch) = 0;
    // The next events, waiting at most timeout (none: without limit); none
    // when stop was requested or the source failed, which ends the watcher.
    virtual std::optional<std::vector<ChangeEvent>> Wait(std::stop_token stop,
                                                         std::optional<std::chrono::milliseconds> timeout) = 0;
};

struct ChangeWatchConfig {
    std::filesystem::path dir;
    std::chrono::milliseconds debounce{50};
    std::chrono::milliseconds settle{1000};  // zero: no second call after network events
    std::size_t maxFiles = 256;              // files watched one by one; the directory sees the rest
    const base::Clock* clock = nullptr;      // the system clock when null
};

// Runs until stop (or the source ends), calling callback on this thread.
void WatchDirectory(std::stop_token stop, ChangeSource& source, const ChangeWatchConfig& cfg,
                    const std::function<void()>& callback);

}  // namespace wardlet::platform
