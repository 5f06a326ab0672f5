/*
 * Starts the built daemon as a child process and checks what a shell would see: exit status and
 * standard error. All runs are meant to end by themselves, through help or through an option or
 * file the daemon refuses. Data and configuration paths point into a temporary directory where
 * they are given.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "testing/daemon_process.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::wardletd {
namespace {

// What is left of a finished run; status stays -1 until Wait has given its result.
struct Ran {
    int status = -1;
    std::string err;  // standard error
};

// Runs the built daemon with args to its end.
Ran run(std::vector<std::string> args) {
    testing::DaemonProcess p(WARDLETD_BINARY, std::move(args));
    Ran r;
    r.status = p.Wait(std::chrono::seconds(30));
    // Read after Wait, so the output is that of the whole run.
    r.err = p.Log();
    return r;
}

TEST(WardletdBinary, ExitStatusesAndOutput) {
    testing::TempDir tmp;
    std::vector<std::string> paths = {"-data", (tmp / "data").string(), "-config",
                                      (tmp / "config.json").string()};
    // Copies the common paths for each call, so the extra arguments of one run do not leak into
    // the next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> all = paths;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    // Matches the time in front of a log line, such as "2024/01/31 10:20:30 ". Usage text has
    // none, so those checks start at the first character.
    const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

    Ran help = run({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.err.starts_with("Usage of wardletd:\n  -advertise\n")) << help.err;

    Ran badMode = run(with({"-mode", "relay"}));
    EXPECT_EQ(badMode.status, 1);
    // regex_match must cover the whole output, so a second log line would fail the test too.
    EXPECT_TRUE(std::regex_match(
        badMode.err,
        std::regex(stamp + R"(invalid -mode "relay": must be auto, standalone, or server\n)")))
        << badMode.err;

    // A flag that does not exist ends with 2 and the usage text; a known flag with a bad value, as
    // above, ends with 1.
    Ran unknown = run(with({"-no-such-flag"}));
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.starts_with(
        "flag provided but not defined: -no-such-flag\nUsage of wardletd:\n"))
        << unknown.err;
}

// What cannot be used ends the daemon with status 1 and one log line.
TEST(WardletdBinary, UnusableConfigurationExitsWithOne) {
    testing::TempDir tmp;
    // A directory under the file's name exists but cannot be read as a file, which brings out the
    // read error.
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
