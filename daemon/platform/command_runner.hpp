#pragma once

// Every system tool the daemon starts goes through one runner: an absolute
// path and an argument vector (no shell, no search path), a time-out, and the
// output of both streams kept apart or merged. Tests put a stateful fake of
// the tools behind the same interface.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace wardlet::platform {

struct Command {
    std::string path;               // absolute
    std::vector<std::string> args;  // without the program name
    std::chrono::milliseconds timeout{8000};
    bool mergeStderr = false;  // standard error goes into out
};

struct CommandResult {
    std::string out;
    std::string err;
    int exitStatus = 0;  // the signal number plus 128 when a signal ended it
    bool timedOut = false;
    bool truncated = false;  // a stream passed kMaxOutput; the rest was read and dropped
};

// Output beyond this many bytes per stream is discarded.
inline constexpr std::size_t kMaxOutput = 1 << 20;

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // The run's outcome, or the failure to start it. Safe to call from any thread.
    virtual Result<CommandResult> Run(const Command& cmd) = 0;
};

// Starts the program with posix_spawn in a process group of its own, standard
// input /dev/null, the environment with LC_ALL=C, the signal mask cleared; at
// the deadline the whole group is killed. Every child is reaped.
class ProcessRunner final : public CommandRunner {
public:
    Result<CommandResult> Run(const Command& cmd) override;
};

// The tool's standard output when it ran and exited 0; otherwise the error
// "<tool> <args>: <cause>: <its error output, trimmed>" (standard output when
// it wrote no error output). Output past the cap is an error too: nothing the
// tools print legitimately comes near it.
Result<std::string> RunOutput(CommandRunner& runner, const Command& cmd);

// The directory that stands for "/" in every fixed system path (tools, /etc):
// WARDLET_SYSTEM_ROOT when set and not empty, else "/".
std::filesystem::path SystemRoot();

// A fixed absolute path under root ("/etc/pf.conf" under "/tmp/r" is
// "/tmp/r/etc/pf.conf").
std::filesystem::path UnderRoot(const std::filesystem::path& root, std::string_view absolute);

}  // namespace wardlet::platform
