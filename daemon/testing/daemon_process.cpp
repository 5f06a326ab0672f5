/*
 * Runs a program with its standard error on a pipe and turns that stream into lines a test can
 * wait on. The constructor spawns the child, then a reader thread that drains and closes the pipe,
 * appending lines under the mutex and waking waiters. End of file links the two sides: it ends a
 * wait for a line early and tells Wait to start reaping.
 */
#include "testing/daemon_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace wardlet::testing {

DaemonProcess::DaemonProcess(const std::string& binary, std::vector<std::string> args, std::vector<std::string> env) {
    args.insert(args.begin(), binary);
    std::vector<char*> argv;
    // Addresses are taken only after the insertion above, which could move the strings and leave
    // argv dangling.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    env.insert(env.begin(), "PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps the child from holding the original pipe ends; only the copy on its
    // standard error survives. The parent must also close its write end after the spawn, or the
    // reader would never see end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    // The child must not inherit the test's blocked signals.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("spawn " + binary);
    }
    reader_ = std::thread([this, fd = fds[0]] { readLoop(fd); });
}

DaemonProcess::~DaemonProcess() {
    // The kill comes before the join because the reader returns only once the pipe is closed.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(10));
    }
    if (reader_.joinable()) reader_.join();
}

void DaemonProcess::readLoop(int fd) {
    std::string partial;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        partial.append(buf, static_cast<std::size_t>(n));
        std::lock_guard lock(mu_);
        // A read may hold several lines or stop inside one: "ab\ncd" stores ab and keeps cd for
        // the next read.
        for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
            lines_.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
        }
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mu_);
    if (!partial.empty()) lines_.push_back(partial);
    eof_ = true;
    changed_.notify_all();
}

bool DaemonProcess::WaitForLine(const std::string& pattern, std::chrono::milliseconds timeout) {
    const std::regex re(pattern);
    std::unique_lock lock(mu_);
    // Each call starts at the first line, so one logged before the call matches too.
    std::size_t seen = 0;
    auto found = [&] {
        for (; seen < lines_.size(); ++seen) {
            if (std::regex_search(lines_[seen], re)) return true;
        }
        return false;
    };
    // found() runs before eof_ is looked at, so the last lines still count. It leaves seen on the
    // match: with three lines and a match at index 1, 1 < 3 gives true, while no match leaves seen
    // at 3.
    if (changed_.wait_for(lock, timeout, [&] { return found() || eof_; })) return seen < lines_.size();
    return false;
}

void DaemonProcess::Signal(int sig) { ::kill(pid_, sig); }

int DaemonProcess::Wait(std::chrono::milliseconds timeout) {
    if (reaped_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int wstatus = 0;
    // The child's exit closes its end of the pipe: wait for that, then reap.
    {
        std::unique_lock lock(mu_);
        changed_.wait_until(lock, deadline, [&] { return eof_; });
    }
    // The pipe closes a moment before the process can be reaped.
    pid_t got = 0;
    while ((got = ::waitpid(pid_, &wstatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (got == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &wstatus, 0);
        reaped_ = true;
        return status_ = -1;
    }
    reaped_ = true;
    // An exit with 3 gives 3; death by a signal or a failed waitpid gives -1.
    status_ = (got == pid_ && WIFEXITED(wstatus)) ? WEXITSTATUS(wstatus) : -1;
    return status_;
}

std::string DaemonProcess::Log() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
}

}  // namespace wardlet::testing
