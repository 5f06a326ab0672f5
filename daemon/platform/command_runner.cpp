/*
 * Runs a tool to its end or its deadline and turns the outcome into a result or an error text. Run
 * makes two pipes, spawns the tool in a new process group, and polls both pipes until they close.
 * It then reaps the tool within the time that is left, or kills the group and reaps it after that.
 * RunOutput builds on the runner interface, not on this runner, so it works the same with a fake.
 * The last two functions are separate and map fixed system paths under a root directory.
 */
#include "platform/command_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/strings.hpp"

extern char** environ;

namespace wardlet::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(int err) {
    std::string text = std::strerror(err);
    // The first letter is lowered because the text follows a colon: "No such file" becomes "no
    // such file". The cast is needed since tolower is undefined for negative char values.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The parent's environment with LC_ALL=C in place of any LC_ALL, so tools
// print the untranslated texts the parsers expect.
std::vector<std::string> childEnv() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::string_view(*e).starts_with("LC_ALL=")) continue;
        env.emplace_back(*e);
    }
    env.emplace_back("LC_ALL=C");
    return env;
}

// The result points into the strings of items, which must outlive it and stay unchanged until the
// spawn. The null at the end marks the end of the list for exec.
std::vector<char*> pointers(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct Pipe {
    base::UniqueFd read, write;
};

Result<Pipe> makePipe() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of tools started at the same time by other
    // threads. One that inherited a write end would hold off the end of file here until it ended
    // too.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + errnoText(errno));
    return Pipe{base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
}

// posix_spawn's attribute and file-action objects, destroyed on every way out.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Appends what fd has to offer to buf (dropping what passes the cap); false at
// end of file or on a read error.
bool drain(int fd, std::string& buf, bool& truncated) {
    char chunk[16384];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    // Reading goes on past the cap, as a tool with a full pipe would block. With 100 bytes of room
    // and 16384 read, 100 are kept, the rest is dropped and truncated is set.
    std::size_t room = buf.size() < kMaxOutput ? kMaxOutput - buf.size() : 0;
    std::size_t keep = std::min<std::size_t>(room, static_cast<std::size_t>(n));
    buf.append(chunk, keep);
    if (keep < static_cast<std::size_t>(n)) truncated = true;
    return true;
}

// Signal 15 gives 143, as a shell reports it; -1 stands for a status that is neither an exit nor a
// signal.
int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reaps pid once it ended, checking ever less often, until the deadline; no
// value when it still runs then. A tool may close its output and go on.
std::optional<int> reapBy(pid_t pid, Clock::time_point deadline) {
    // Pauses go 1, 2, 4, 8, 16, 32 and then 50 ms, cut to the time left, so a quick exit is seen
    // soon and a slow one costs few wake-ups.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return exitCode(status);
        if (got < 0 && errno != EINTR) return -1;
        auto now = Clock::now();
        // Tested after waitpid, so a tool that has already ended gives its status even when the
        // deadline has passed.
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Blocks without a limit, so it is called after the kill, when the end of the process is near.
int waitStatus(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exitCode(status);
}

}  // namespace

Result<CommandResult> ProcessRunner::Run(const Command& cmd) {
    if (cmd.path.empty() || cmd.path.front() != '/') return fail("not an absolute path: " + base::quote(cmd.path));
    auto outPipe = makePipe();
    if (!outPipe) return fail(outPipe.error());
    auto errPipe = makePipe();
    if (!errPipe) return fail(errPipe.error());

    SpawnSetup setup;
    sigset_t none, all;
    // A new program inherits the signal mask and ignored signals. Without this reset a tool could
    // start with, say, SIGTERM blocked because the calling thread has it blocked.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    // Group 0 makes the child the leader of a new group whose number is its pid; the kill of -pid
    // at the deadline relies on that.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, outPipe->write.get(), 1);
    // Merged output shares one pipe, which keeps the order of the writes. The error pipe then has
    // no writer once the parent closes its end, and its reader sees end of file at once.
    posix_spawn_file_actions_adddup2(&setup.actions, cmd.mergeStderr ? outPipe->write.get() : errPipe->write.get(), 2);

    std::vector<std::string> argv{cmd.path};
    argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
    auto env = childEnv();
    auto argvp = pointers(argv);
    auto envp = pointers(env);
    pid_t pid = -1;
    if (int rc = ::posix_spawn(&pid, cmd.path.c_str(), &setup.actions, &setup.attr, argvp.data(), envp.data());
        rc != 0)
        return fail(fmt::format("start {}: {}", cmd.path, errnoText(rc)));
    // The parent has to drop its write ends after the spawn, or the pipes would stay open and the
    // loop below would run to the deadline.
    outPipe->write.close();
    errPipe->write.close();

    CommandResult res;
    const auto deadline = Clock::now() + cmd.timeout;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            res.timedOut = true;
            break;
        }
        // poll skips a negative descriptor, so a closed stream is left out. A hang-up is reported
        // without being asked for, hence the tests for any non-zero revents below.
        pollfd fds[2] = {{outOpen ? outPipe->read.get() : -1, POLLIN, 0}, {errOpen ? errPipe->read.get() : -1, POLLIN, 0}};
        // The cap keeps a long time-out within an int; the loop works out the time left again on
        // the next pass.
        int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000)));
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        if (outOpen && fds[0].revents) outOpen = drain(outPipe->read.get(), res.out, res.truncated);
        if (errOpen && fds[1].revents) errOpen = drain(errPipe->read.get(), res.err, res.truncated);
    }
    // Both streams are closed once the program and everything it started ended
    // or closed them; the program itself gets what is left of the time-out.
    // Whatever of the group is left at the deadline is killed.
    if (!res.timedOut) {
        if (auto code = reapBy(pid, deadline)) {
            res.exitStatus = *code;
            return res;
        }
        res.timedOut = true;
    }
    ::kill(-pid, SIGKILL);
    // Usually 137 (128 + SIGKILL's 9), unless the tool ended by itself just before the kill.
    res.exitStatus = waitStatus(pid);
    return res;
}

Result<std::string> RunOutput(CommandRunner& runner, const Command& cmd) {
    std::string line = std::filesystem::path(cmd.path).filename().string();
    if (!cmd.args.empty()) {
        line += ' ';
        for (std::size_t i = 0; i < cmd.args.size(); ++i) line += (i ? " " : "") + cmd.args[i];
    }
    auto ran = runner.Run(cmd);
    if (!ran) return fail(fmt::format("{}: {}", line, ran.error().message()));  // it never ran: no output to add
    std::string cause;
    // The time-out is tested first: a killed tool has status 137 too and would otherwise be
    // reported as "signal 9".
    if (ran->timedOut)
        cause = fmt::format("killed after {}ms", cmd.timeout.count());
    else if (ran->exitStatus > 128)
        cause = fmt::format("signal {}", ran->exitStatus - 128);
    else if (ran->exitStatus != 0)
        cause = fmt::format("exit status {}", ran->exitStatus);
    else if (ran->truncated)
        cause = fmt::format("output larger than {} bytes", kMaxOutput);
    if (cause.empty()) return std::move(ran->out);
    std::string_view detail = base::trim(ran->err);
    if (detail.empty()) detail = base::trim(ran->out);
    return fail(fmt::format("{}: {}: {}", line, cause, detail));
}

std::filesystem::path SystemRoot() {
    const char* root = std::getenv("WARDLET_SYSTEM_ROOT");
    return root && *root ? std::filesystem::path(root) : std::filesystem::path("/");
}

std::filesystem::path UnderRoot(const std::filesystem::path& root, std::string_view absolute) {
    while (absolute.starts_with('/')) absolute.remove_prefix(1);
    // The leading slashes must be gone, because joining with an absolute path discards the left
    // side: "/tmp/r" / "/etc" is "/etc".
    return root / absolute;
}

}  // namespace wardlet::platform
