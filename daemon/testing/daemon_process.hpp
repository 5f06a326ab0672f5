#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace wardlet::testing {

// The built daemon as a child process, for end-to-end tests: its standard
// error is collected line by line on a thread of its own, so a test waits for
// the log line that says a stage is reached instead of sleeping.
class DaemonProcess {
public:
    // Starts binary with args and an environment of PATH plus env ("K=V").
    DaemonProcess(const std::string& binary, std::vector<std::string> args, std::vector<std::string> env = {});
    // Kills the process when it is still running, then reaps it.
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    // Waits until a line matching pattern was logged (true) or the process
    // ended or the time-out passed (false).
    bool WaitForLine(const std::string& pattern, std::chrono::milliseconds timeout);
    void Signal(int sig);
    // Waits for the exit; the exit status, or -1 when it was killed by a
    // signal or is still running after the time-out (it is then killed).
    int Wait(std::chrono::milliseconds timeout);
    // Everything logged so far.
    std::string Log() const;
    pid_t Pid() const { return pid_; }

private:
    void readLoop(int fd);

    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool eof_ = false;
    std::thread reader_;
};

}  // namespace wardlet::testing
