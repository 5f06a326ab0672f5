#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "testing/temp_dir.hpp"

namespace wardlet::wardletd {
namespace {

struct Ran {
    int status = -1;
    std::string err;  // standard error
};

// Runs the built daemon with args and an environment holding only PATH.
Ran run(std::vector<std::string> args) {
    args.insert(args.begin(), WARDLETD_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    char* envp[] = {path.data(), nullptr};

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    Ran r;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) r.err.append(buf, n);
    ::close(pipeFds[0]);
    if (rc != 0) return r;
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

TEST(WardletdBinary, ExitStatusesAndOutput) {
    testing::TempDir tmp;
    std::vector<std::string> paths = {"-data", (tmp / "data").string(), "-config",
                                      (tmp / "config.json").string()};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> all = paths;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

    Ran help = run({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.err.starts_with("Usage of wardletd:\n  -advertise\n")) << help.err;

    Ran badMode = run(with({"-mode", "relay"}));
    EXPECT_EQ(badMode.status, 1);
    EXPECT_TRUE(std::regex_match(
        badMode.err,
        std::regex(stamp + R"(invalid -mode "relay": must be auto, standalone, or server\n)")))
        << badMode.err;

    Ran unknown = run(with({"-no-such-flag"}));
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.starts_with(
        "flag provided but not defined: -no-such-flag\nUsage of wardletd:\n"))
        << unknown.err;

    Ran fine = run(with({"-dns", "127.0.0.1:5300", "-pf=false", "-sysdns=false"}));
    EXPECT_EQ(fine.status, 0);
    EXPECT_TRUE(std::regex_search(
        fine.err,
        std::regex(stamp + R"(start-up of the DNS service is not built yet; exiting\n$)")))
        << fine.err;
    EXPECT_NE(fine.err.find("dns listen address 127.0.0.1:5300"), std::string::npos) << fine.err;
}

// What cannot be used ends the daemon with status 1 and one log line.
TEST(WardletdBinary, UnusableConfigurationExitsWithOne) {
    testing::TempDir tmp;
    std::filesystem::create_directory(tmp / "config.json");
    const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
    const std::string data = (tmp / "data").string();
    const std::string config = (tmp / "config.json").string();

    Ran directory = run({"-data", data, "-config", config});
    EXPECT_EQ(directory.status, 1);
    EXPECT_TRUE(std::regex_match(
        directory.err, std::regex(stamp + "config: read " + config + ": is a directory\n")))
        << directory.err;

    Ran port = run({"-data", data, "-pf-port", "0"});
    EXPECT_EQ(port.status, 1);
    EXPECT_TRUE(std::regex_match(
        port.err, std::regex(stamp + "invalid -pf-port 0: must be between 1 and 65535\n")))
        << port.err;
}

}  // namespace
}  // namespace wardlet::wardletd
