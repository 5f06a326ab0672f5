#pragma once

#include <QString>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/store.hpp"
#include "testing/daemon_process.hpp"
#include "testing/raw_http.hpp"

namespace wardlet::app::model {

// Empties the lists of the store in data, so the daemon started on it has
// nothing to download: nothing may leave this machine. False on a failure.
inline bool withoutLists(const std::filesystem::path& data) {
    auto st = store::Store::Open(data);
    if (!st) return false;
    auto all = (*st)->Lists();
    if (!all) return false;
    for (const auto& l : *all)
        if (!(*st)->DeleteList(l.ID)) return false;
    return bool((*st)->Close());
}

// The built wardletd on loopback: its data in dir/"data", its config file
// dir/"config.json", its system root dir/"root", the API on 127.0.0.1:port,
// DNS on a free port, forwarding to upstream, no category catalogue, no pf,
// no system DNS; extra arguments after those. Waits until its API answers;
// none (with the log in why) when it does not within a minute.
inline std::unique_ptr<wardlet::testing::DaemonProcess> startLoopbackDaemon(
    const std::string& binary, const std::filesystem::path& dir, std::uint16_t port,
    const std::string& upstream, std::vector<std::string> extra, std::string* why = nullptr) {
    using namespace std::chrono_literals;
    std::vector<std::string> args = {"-data",
                                     (dir / "data").string(),
                                     "-config",
                                     (dir / "config.json").string(),
                                     "-http",
                                     "127.0.0.1:" + std::to_string(port),
                                     "-dns",
                                     "127.0.0.1:0",
                                     "-upstream",
                                     upstream,
                                     "-category-catalog-url=",
                                     "-pf=false",
                                     "-sysdns=false"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto daemon = std::make_unique<wardlet::testing::DaemonProcess>(
        binary, args, std::vector<std::string>{"WARDLET_SYSTEM_ROOT=" + (dir / "root").string()});
    // Its "dashboard on" line names the configured address.
    if (!daemon->WaitForLine("dashboard on http://127\\.0\\.0\\.1:\\d+", 60s)) {
        if (why) *why = daemon->Log();
        return nullptr;
    }
    // The API listens last of all, just after that line.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until;) {
        wardlet::testing::RawHttpConn probe(port);
        if (probe.send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") && probe.read()) break;
        std::this_thread::sleep_for(10ms);
    }
    return daemon;
}

}  // namespace wardlet::app::model
