#pragma once

// The Linux event source of the change watcher: inotify for the directory and
// its files, a routing netlink socket for link, address and route changes, and
// an eventfd that a stop request writes to.

#include "base/file_io.hpp"
#include "platform/change_watch.hpp"

namespace wardlet::platform {

class InotifySource final : public ChangeSource {
public:
    // network: also report routing and interface changes. A part that cannot
    // be set up is left out: without inotify Wait only waits for stop.
    explicit InotifySource(bool network);

    int Watch(const std::filesystem::path& path, bool directory) override;
    void Unwatch(int watch) override;
    std::optional<std::vector<ChangeEvent>> Wait(std::stop_token stop,
                                                 std::optional<std::chrono::milliseconds> timeout) override;

private:
    base::UniqueFd inotify_;
    base::UniqueFd netlink_;
    base::UniqueFd wake_;
};

}  // namespace wardlet::platform
