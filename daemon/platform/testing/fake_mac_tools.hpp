#pragma once

// Stateful fakes of scutil, networksetup, route, pfctl, dscacheutil and
// killall, written from the output formats the daemon parses (with the real
// tools' noise: ALTQ notices, "Token : N", brace lists listed as one rule per
// protocol). One engine serves two front ends: FakeMacTools runs it in-process
// behind the CommandRunner interface, and the fake_mac_tool executable, linked
// under a fake root's tool paths, runs it on state kept in a JSON file.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_runner.hpp"
#include "platform/testing/fake_mac_state.hpp"

namespace wardlet::platform::fake {

// The tools' absolute paths on a Mac.
inline constexpr const char* kToolPaths[] = {
    "/usr/sbin/scutil",     "/usr/sbin/networksetup", "/sbin/route",
    "/usr/bin/dscacheutil", "/usr/bin/killall",       "/sbin/pfctl",
    "/bin/launchctl",       "/usr/bin/pkill",         "/usr/sbin/pkgutil",
    "/usr/bin/sed",         "/usr/sbin/chown"};
// The standard tools the root scripts run that behave alike here: linked
// under a fake root at their macOS paths to this machine's own.
inline constexpr const char* kRealToolPaths[] = {
    "/bin/rm",       "/bin/mkdir",    "/bin/chmod",     "/bin/cat", "/bin/cp",
    "/usr/bin/grep", "/usr/bin/tail", "/usr/bin/nohup", "/bin/sh",  "/bin/sleep"};

// Runs one call: args[0] is the tool's name; files named on the command line
// (and in pf.conf) are read under root. Appends the call to state.calls.
CommandResult Execute(State& state, const std::filesystem::path& root,
                      const std::vector<std::string>& args);

// In-process front end: a command whose path is one of kToolPaths under root
// runs the engine; any other path fails to start. Thread-safe.
class FakeMacTools final : public CommandRunner {
  public:
    FakeMacTools(std::filesystem::path root, State state)
        : root_(std::move(root)), state_(std::move(state)) {}
    Result<CommandResult> Run(const Command& cmd) override;

    // A copy of the state, or a change to it, under the fake's lock.
    State Snapshot() const;
    // How many logged calls begin with prefix ("pfctl -E").
    int Calls(std::string_view prefix) const;
    template <class F>
    void Change(F&& f) {
        std::lock_guard lock(mu_);
        f(state_);
    }

  private:
    const std::filesystem::path root_;
    mutable std::mutex mu_;
    State state_;
};

// The executable's front end: links every tool path under root to binary
// (and the real tools to this machine's), and writes state to the file the
// executable reads.
void Install(const std::filesystem::path& root, const std::filesystem::path& binary,
             const State& state);
// The state file of a fake root, and reading and writing it.
std::filesystem::path StatePath(const std::filesystem::path& root);
State LoadState(const std::filesystem::path& root);
void SaveState(const std::filesystem::path& root, const State& state);

}  // namespace wardlet::platform::fake
