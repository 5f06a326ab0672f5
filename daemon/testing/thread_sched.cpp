/*
 * Reads scheduling facts about threads from the kernel, through base::getSchedAttr and the text
 * files under /proc.
 */
#include "testing/thread_sched.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include "base/sched_attr.hpp"

namespace wardlet::testing {

ThreadSched threadSched(pid_t tid) {
    base::SchedAttr attr;
    if (!base::getSchedAttr(tid, attr)) return {};
    return {.policy = static_cast<int>(attr.policy), .sliceNs = attr.runtime, .nice = attr.nice};
}

std::uint64_t voluntarySwitches(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    constexpr std::string_view kKey = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(in, line);) {
        // Matching at the line start matters: "nonvoluntary_ctxt_switches:" contains the key as
        // well.
        if (line.starts_with(kKey)) return std::stoull(line.substr(kKey.size()));
    }
    return 0;
}

std::vector<pid_t> threadsNamed(pid_t pid, std::string_view name) {
    std::vector<pid_t> out;
    std::error_code ec;
    // With ec given, a process that does not exist yields an empty list instead of an exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        // The kernel keeps at most 15 characters of a thread's name, so a longer name never
        // matches.
        if (std::getline(in, comm) && comm == name) out.push_back(static_cast<pid_t>(std::stoi(task.path().filename())));
    }
    return out;
}

}  // namespace wardlet::testing
