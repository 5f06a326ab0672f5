/*
 * Tests the process runner with real shell scripts written to a temporary directory, and the path
 * helper with plain values. The scripts set up one hard case each, such as a background child,
 * closed outputs or floods on both streams, and the tests check the raw result, the error text
 * built from it, or both. Time limits are far below the 30 seconds the slow scripts sleep, so a
 * runner that waited for them would fail.
 */
#include "platform/command_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class ProcessRunnerTest : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& body) {
        auto p = dir_ / name;
        // The script is executed directly, so it needs the execute bits and the interpreter line.
        // Using a name again overwrites the earlier script.
        wardlet::testing::writeFile(p, "#!/bin/sh\n" + body, 0755);
        return p.string();
    }
    wardlet::testing::TempDir dir_;
    ProcessRunner runner_;
};

TEST_F(ProcessRunnerTest, ArgumentsArriveVerbatimWithoutAShell) {
    // The angle brackets show where one argument ends and the next begins, so "a b" split in two
    // would be noticed.
    auto echo = script("echo", "for a in \"$@\"; do printf '<%s>' \"$a\"; done; printf '|%s' \"$LC_ALL\"\n");
    auto r = runner_.Run({.path = echo, .args = {"; $(touch x)", "a b", "*"}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out, "<; $(touch x)><a b><*>|C");
    EXPECT_EQ(r->exitStatus, 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));
}

TEST_F(ProcessRunnerTest, TimeOutKillsTheWholeGroupPromptly) {
    auto pidFile = dir_ / "grandchild.pid";
    // The background sleep inherits both output pipes and outlives its shell unless the whole
    // group is killed. Its pid goes to a file so that the test can look for it.
    auto slow = script("slow", "sleep 30 &\necho $! > " + pidFile.string() + "\nwait\n");
    auto start = std::chrono::steady_clock::now();
    auto r = runner_.Run({.path = slow, .timeout = 300ms});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    pid_t grandchild = std::stoi(wardlet::testing::readFile(pidFile));
    // The grandchild was killed with its group; once its parent is gone it is
    // reaped by init, so wait briefly for it to vanish.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        // Signal 0 sends nothing and just asks whether the process exists. The loop allows 200
        // times 10 ms, about 2 seconds.
        gone = ::kill(grandchild, 0) != 0;
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
    auto out = RunOutput(runner_, {.path = slow, .args = {"x"}, .timeout = 100ms});
    ASSERT_FALSE(out);
    // The script printed nothing, so the detail after the last colon is empty.
    EXPECT_EQ(out.error().message(), "slow x: killed after 100ms: ");
}

TEST_F(ProcessRunnerTest, ATimeOutAlsoBoundsAToolThatClosedItsOutput) {
    // With both outputs closed the reading loop ends at once, so the time-out has to come from the
    // reaping step.
    auto quiet = script("quiet", "exec >&- 2>&-\nsleep 30\n");
    auto start = std::chrono::steady_clock::now();
    auto r = runner_.Run({.path = quiet, .timeout = 300ms});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The counterpart: closed outputs alone must not count as a time-out, and the exit status
    // still arrives.
    auto ok = runner_.Run({.path = script("done", "exec >&- 2>&-\nexit 4\n"), .timeout = 5s});
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->timedOut);
    EXPECT_EQ(ok->exitStatus, 4);
}

TEST_F(ProcessRunnerTest, ErrorTextNamesToolArgumentsCauseAndOutput) {
    struct Row {
        const char* name;
        const char* body;
        const char* want;
    };
    // The rows cover the order of choice for the detail: error output, then standard output, then
    // nothing. In the last one the shell signals itself, giving 128 + 15, which the text turns
    // back into 15.
    const Row rows[] = {
        {"error output preferred", "echo out; echo ' bad thing ' >&2; exit 3\n", "tool -x y: exit status 3: bad thing"},
        {"standard output when no error output", "echo ' only out '; exit 1\n", "tool -x y: exit status 1: only out"},
        {"killed by a signal", "kill -TERM $$\n", "tool -x y: signal 15: "},
    };
    for (const auto& r : rows) {
        auto tool = script("tool", r.body);
        auto out = RunOutput(runner_, {.path = tool, .args = {"-x", "y"}});
        ASSERT_FALSE(out) << r.name;
        EXPECT_EQ(out.error().message(), r.want) << r.name;
    }
    // A tool that cannot be started has no exit status or output, so the text carries the system's
    // reason instead.
    auto missing = RunOutput(runner_, {.path = (dir_ / "missing").string(), .args = {"--dns"}});
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message(), HasSubstr("missing --dns: start "));
    EXPECT_THAT(missing.error().message(), ::testing::EndsWith("no such file or directory"));
    EXPECT_FALSE(runner_.Run({.path = "relative/tool"}));
}

TEST_F(ProcessRunnerTest, BigOutputOnBothStreamsIsCappedAndReadToTheEnd) {
    // 3 MiB on each stream at once: a runner reading one pipe at a time would
    // deadlock with the tool blocked on the other.
    auto big = script("big", "head -c 3145728 /dev/zero | tr '\\0' e >&2 &\nhead -c 3145728 /dev/zero | tr '\\0' o\nwait\n");
    auto r = runner_.Run({.path = big, .timeout = 20s});
    ASSERT_TRUE(r);
    // No time-out and status 0 show that the tool could write all 3145728 bytes to each stream,
    // though 1048576 were kept.
    EXPECT_FALSE(r->timedOut);
    EXPECT_EQ(r->exitStatus, 0);
    EXPECT_TRUE(r->truncated);
    EXPECT_EQ(r->out.size(), kMaxOutput);
    EXPECT_EQ(r->err.size(), kMaxOutput);
    // Just the letter of standard output may appear, so a mix-up of the two streams would show.
    EXPECT_EQ(r->out.find_first_not_of('o'), std::string::npos);
    auto out = RunOutput(runner_, {.path = big, .timeout = 20s});
    // The tool itself succeeded; the cut output alone makes this an error.
    ASSERT_FALSE(out);
    EXPECT_THAT(out.error().message(), HasSubstr("big: output larger than 1048576 bytes"));
}

TEST_F(ProcessRunnerTest, MergedStreamsKeepTheirOrder) {
    auto both = script("both", "echo one; echo two >&2; echo three\n");
    auto r = runner_.Run({.path = both, .mergeStderr = true});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "one\ntwo\nthree\n");
    EXPECT_EQ(r->err, "");
}

TEST(UnderRoot, PrefixesFixedPaths) {
    // With the root "/" the path comes back unchanged, without a doubled slash.
    EXPECT_EQ(UnderRoot("/", "/etc/pf.conf"), "/etc/pf.conf");
    EXPECT_EQ(UnderRoot("/tmp/r", "/usr/sbin/scutil"), "/tmp/r/usr/sbin/scutil");
}

}  // namespace
}  // namespace wardlet::platform
