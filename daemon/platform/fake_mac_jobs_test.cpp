/*
 * Runs the fake macOS tools as child processes and checks their exit codes, their output and the
 * state they leave. FakeRoot installs them under a temporary root, run() starts one by its macOS
 * path below that root, and job() writes a property list for launchctl to load. Tests and tools
 * share their state through the root directory: SaveState sets it up, a tool changes it and
 * LoadState reads it back.
 */
#include "platform/testing/fake_mac_jobs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/testing/fake_mac_tools.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::platform::fake {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct FakeRoot {
    wardlet::testing::TempDir root;
    ProcessRunner runner;

    // root is declared first, so the directory exists before Install fills it and outlives the
    // runner.
    FakeRoot() { Install(root.path(), WARDLET_FAKE_MAC_TOOL, State{}); }

    CommandResult run(const char* tool, std::vector<std::string> args) {
        auto r =
            runner.Run({.path = UnderRoot(root.path(), tool).string(), .args = std::move(args)});
        // A tool that could not be run gives -1, which differs from the codes 0, 1, 5 and 113 that
        // the tests expect.
        return r ? *r : CommandResult{.exitStatus = -1};
    }

    // A job whose program, named as the daemon, prints the root it was given
    // and then sleeps.
    std::string job(const std::string& label) {
        // The file name matters: the pkill tests look for a process called exactly this.
        auto program = root / "Library/PrivilegedHelperTools/wardletd-daemon";
        std::filesystem::create_directories(program.parent_path());
        // Without overwrite_existing a second job() in the same root would throw.
        std::filesystem::copy_file("/bin/sleep", program,
                                   std::filesystem::copy_options::overwrite_existing);
        // The space, the & and the < in the file name check that the tools pass a path on whole.
        auto plist = (root / "job & <x>.plist").string();
        // label and the program's path go into the XML unescaped, so neither may hold & or <. The
        // mode is set afterwards, whatever the umask, because bootstrap refuses a file that others
        // may write.
        wardlet::testing::writeFile(plist,
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                    "<plist version=\"1.0\">\n<dict>\n"
                                    "    <key>Label</key>\n    <string>" +
                                        label +
                                        "</string>\n"
                                        "    <key>ProgramArguments</key>\n    <array>\n"
                                        "        <string>" +
                                        program.string() +
                                        "</string>\n        <string>300</string>\n    </array>\n"
                                        "</dict>\n</plist>\n");
        ::chmod(plist.c_str(), 0644);
        return plist;
    }
};

// s is a snapshot, so it must be loaded again after each tool that starts or stops a job. An
// unknown label gives 0.
int pidOf(const State& s, const std::string& label) {
    auto it = s.jobs.find(label);
    return it == s.jobs.end() ? 0 : it->second.pid;
}

// bootstrap starts the job's program, kickstart -k restarts it, pkill sees it
// by name, bootout stops it and forgets the job.
TEST(FakeLaunchctl, StartsRestartsAndStopsTheJobsProgram) {
    FakeRoot f;
    auto plist = f.job("com.local.dunmarrow.service");
    ASSERT_EQ(f.run("/bin/launchctl", {"bootstrap", "system", plist}).exitStatus, 0);
    const int first = pidOf(LoadState(f.root.path()), "com.local.dunmarrow.service");
    ASSERT_TRUE(Running(first));
    EXPECT_EQ(f.run("/bin/launchctl", {"bootstrap", "system", plist}).exitStatus, 5)
        << "already loaded";
    EXPECT_EQ(f.run("/bin/launchctl", {"print", "system/com.local.dunmarrow.service"}).exitStatus,
              0);
    // Signal 0 sends nothing and only asks whether a process matches.
    EXPECT_EQ(f.run("/usr/bin/pkill", {"-0", "-x", "wardletd-daemon"}).exitStatus, 0);

    ASSERT_EQ(f.run("/bin/launchctl", {"kickstart", "-k", "system/com.local.dunmarrow.service"})
                  .exitStatus,
              0);
    // With -k the running process is stopped before a new one starts, so the pid must change and
    // the first process must be gone.
    const int second = pidOf(LoadState(f.root.path()), "com.local.dunmarrow.service");
    EXPECT_NE(second, first);
    EXPECT_FALSE(Running(first));
    EXPECT_TRUE(Running(second));

    ASSERT_EQ(f.run("/bin/launchctl", {"bootout", "system/com.local.dunmarrow.service"}).exitStatus,
              0);
    EXPECT_FALSE(Running(second));
    // The same print gave 0 while the job was loaded; 113 now means that the label is unknown.
    EXPECT_EQ(f.run("/bin/launchctl", {"print", "system/com.local.dunmarrow.service"}).exitStatus,
              113);
    EXPECT_EQ(f.run("/bin/launchctl", {"bootout", "system/com.local.dunmarrow.service"}).exitStatus,
              113);
    EXPECT_EQ(f.run("/usr/bin/pkill", {"-0", "-x", "wardletd-daemon"}).exitStatus, 1);
}

TEST(FakeLaunchctl, RefusesJobsItCannotRun) {
    FakeRoot f;
    auto plist = f.job("x");
    ::chmod(plist.c_str(), 0666);
    EXPECT_THAT(f.run("/bin/launchctl", {"bootstrap", "system", plist}).err,
                HasSubstr("bad ownership/permissions"));
    ::chmod(plist.c_str(), 0644);
    // The mode is put right before this step, so only the content can be the cause of the refusal.
    wardlet::testing::writeFile(plist, "<plist>not a job</plist>\n");
    EXPECT_EQ(f.run("/bin/launchctl", {"bootstrap", "system", plist}).exitStatus, 5);
    EXPECT_EQ(f.run("/bin/launchctl", {"bootstrap", "system", (f.root / "missing.plist").string()})
                  .exitStatus,
              5);
    // None of the refused files may leave a job behind, not even in part.
    EXPECT_TRUE(LoadState(f.root.path()).jobs.empty());
}

// A process of the same name that no fake started is left alone.
TEST(FakePkill, ActsOnlyOnProcessesTheFakesStarted) {
    FakeRoot f;
    auto own = f.root / "elsewhere/wardletd-daemon";
    std::filesystem::create_directories(own.parent_path());
    std::filesystem::copy_file("/bin/sleep", own);
    const pid_t stranger = ::fork();
    // The child must not return into the test framework: it becomes the copied program or leaves
    // through _exit, which skips the exit handlers inherited from the parent.
    if (stranger == 0) {
        ::execl(own.c_str(), own.c_str(), "300", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(stranger, 0);
    // Until its exec the child still carries the test program's name. Without the pause pkill
    // could find no match for that reason alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Status 1 means that no process matched.
    EXPECT_EQ(f.run("/usr/bin/pkill", {"-x", "wardletd-daemon"}).exitStatus, 1);
    EXPECT_EQ(f.run("/usr/bin/pkill", {"-9", "-x", "wardletd-daemon"}).exitStatus, 1);
    EXPECT_TRUE(Running(stranger));
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
}

TEST(FakeMacTools, ReceiptsSedAndChown) {
    FakeRoot f;
    State s = LoadState(f.root.path());
    // Puts the receipts in place without an installer: pkgutil reads them from the saved state.
    s.packages = {"com.apple.pkg.X", "dev.wardlet.pkg"};
    SaveState(f.root.path(), s);
    auto listed = f.run("/usr/sbin/pkgutil", {"--pkgs"});
    EXPECT_EQ(listed.out, "com.apple.pkg.X\ndev.wardlet.pkg\n");
    EXPECT_EQ(f.run("/usr/sbin/pkgutil", {"--forget", "dev.wardlet.pkg"}).exitStatus, 0);
    // The first call removed the receipt, so the second finds none.
    EXPECT_EQ(f.run("/usr/sbin/pkgutil", {"--forget", "dev.wardlet.pkg"}).exitStatus, 1);
    EXPECT_THAT(LoadState(f.root.path()).packages, ElementsAre("com.apple.pkg.X"));

    std::filesystem::create_directories(f.root / "etc");
    auto conf = (f.root / "etc/pf.conf").string();
    // The last line differs from the pattern only where a dot stands: it would be deleted too if
    // the escaped dot matched any character.
    wardlet::testing::writeFile(conf,
                                "a\nanchor \"com.local.dunmarrow\"\nb\ncomXlocal.dunmarrow\n");
    // The empty argument after -i is the BSD form for no backup file. The doubled backslashes
    // reach sed as single ones.
    ASSERT_EQ(f.run("/usr/bin/sed", {"-i", "", "/com\\.local\\.dunmarrow/d", conf}).exitStatus, 0);
    EXPECT_EQ(wardlet::testing::readFile(conf), "a\nb\ncomXlocal.dunmarrow\n");
    // In the BSD form "/x/d" is taken as the backup suffix and the file's path as the script.
    EXPECT_NE(f.run("/usr/bin/sed", {"-i", "/x/d", conf}).exitStatus, 0) << "GNU form";

    EXPECT_EQ(f.run("/usr/sbin/chown", {"root:wheel", conf}).exitStatus, 0);
    struct stat st {};
    ASSERT_EQ(::stat(conf.c_str(), &st), 0);
    // Compared by number, since group 0 is wheel on macOS but root on Linux. stat looks at the
    // real file, so this passes only where it can belong to root.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_NE(f.run("/usr/sbin/chown", {"nobody:nogroup", conf}).exitStatus, 0);

    // The standard tools are this machine's own.
    EXPECT_EQ(f.run("/bin/cat", {conf}).out, "a\nb\ncomXlocal.dunmarrow\n");
}

}  // namespace
}  // namespace wardlet::platform::fake
