/*
 * Tests the directory watcher, mainly by replaying scripted events on a fake clock and comparing
 * the exact times of the callbacks. The fixture gives the source and the watcher the same clock,
 * so waiting takes no real time and the sums of step delay and debounce can be checked to the
 * millisecond. Files are real, in a temporary directory, because the watcher looks at them itself.
 * The last test uses real file events, a second thread and the system clock, so it checks generous
 * limits instead of exact times.
 */
#include "platform/change_watch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "platform/inotify_source.hpp"
#include "platform/testing/fake_change_source.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using Step = FakeChangeSource::Step;

class ChangeWatchTest : public ::testing::Test {
protected:
    // Runs the watcher over the script; the times of the callbacks, from the start.
    std::vector<std::chrono::milliseconds> run(std::vector<Step> steps, std::size_t maxFiles = 256) {
        source_.Script(std::move(steps));
        const auto start = clock_.Now();
        std::vector<std::chrono::milliseconds> calls;
        ChangeWatchConfig cfg{.dir = dir(), .debounce = 50ms, .settle = 1000ms, .maxFiles = maxFiles, .clock = &clock_};
        // Stop is not requested here, so the watcher returns when the source has no more events to
        // give.
        std::stop_source stop;
        WatchDirectory(stop.get_token(), source_, cfg, [&] {
            calls.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start));
            // Overwritten at each callback, so after a run it holds the paths watched at the last
            // one.
            watchedAtCall_ = source_.Watched();
        });
        return calls;
    }
    std::filesystem::path dir() const { return tmp_ / "resolver"; }

    wardlet::testing::TempDir tmp_;
    base::FakeClock clock_;
    FakeChangeSource source_{clock_};
    std::vector<std::filesystem::path> watchedAtCall_;
};

TEST_F(ChangeWatchTest, BurstsCoalesceAndNetworkSettles) {
    std::filesystem::create_directories(dir());
    wardlet::testing::writeFile(dir() / "corp.example", "nameserver 10.0.0.1\n");
    auto file = dir() / "corp.example";
    // Delays count from the step before, so the touches come at 10, 30 and 530 ms. The first two
    // share the deadline 10 + 50 = 60, and the third gives 530 + 50 = 580.
    EXPECT_THAT(run({{.after = 10ms, .touched = {file}}, {.after = 20ms, .touched = {file}}, {.after = 500ms, .touched = {file}}}),
                ElementsAre(60ms, 580ms));
    // Messages at 0, 20 and 40 ms: the debounce runs from the first (50), the settling time from
    // the last (40 + 1000 = 1040). Times start at zero again because each run takes its own start.
    EXPECT_THAT(run({{.after = 0ms, .network = true}, {.after = 20ms, .network = true}, {.after = 20ms, .network = true}}),
                ElementsAre(50ms, 1040ms))
        << "once within the debounce, once a second after the last routing message";
}

TEST_F(ChangeWatchTest, CreatingTheDirectoryMovesTheWatchOntoIt) {
    // The directory does not exist when the watcher starts, so its parent is watched and the event
    // has to come from there.
    auto calls = run({{.after = 5ms,
                       .touched = {tmp_.path()},
                       .before = [&] {
                           std::filesystem::create_directories(dir());
                           wardlet::testing::writeFile(dir() / "a.example", "nameserver 10.0.0.1\n");
                       }}});
    EXPECT_THAT(calls, ElementsAre(55ms));
    EXPECT_THAT(watchedAtCall_, Contains(dir()));
    EXPECT_THAT(watchedAtCall_, Contains(dir() / "a.example"));
    EXPECT_THAT(watchedAtCall_, Not(Contains(tmp_.path())));
}

TEST_F(ChangeWatchTest, AReplacedFileIsWatchedAgain) {
    std::filesystem::create_directories(dir());
    auto file = dir() / "a.example";
    wardlet::testing::writeFile(file, "nameserver 10.0.0.1\n");
    // The rename puts a new inode under the old name, and gone makes the watcher rescan. The
    // temporary name starts with a dot, so it is not watched itself.
    auto calls = run({{.after = 5ms, .touched = {file}, .gone = true, .before = [&] {
                           wardlet::testing::writeFile(dir() / ".tmp", "nameserver 10.0.0.2\n");
                           std::filesystem::rename(dir() / ".tmp", file);
                       }},
                      {.after = 100ms, .touched = {file}}});
    EXPECT_THAT(calls, ElementsAre(55ms, 155ms)) << "the new file's watch sees the second change";
}

TEST_F(ChangeWatchTest, AtMostTheLimitOfFilesIsWatched) {
    std::filesystem::create_directories(dir());
    for (int i = 0; i < 300; ++i) wardlet::testing::writeFile(dir() / ("d" + std::to_string(i)), "nameserver 10.0.0.1\n");
    std::filesystem::create_directories(dir() / "sub");
    wardlet::testing::writeFile(dir() / ".hidden", "");
    // One event on the directory is enough to get a callback, which is what records the watched
    // paths.
    run({{.after = 1ms, .touched = {dir()}}});
    EXPECT_EQ(watchedAtCall_.size(), 257u) << "the directory and 256 files";
    EXPECT_THAT(watchedAtCall_, Not(Contains(dir() / "sub")));
}

// The Linux source end to end: a real file change calls back, and a stop
// ends the watcher at once even with nothing pending.
TEST(InotifySource, RealChangeCallsBackAndStopEndsPromptly) {
    wardlet::testing::TempDir tmp;
    std::filesystem::create_directories(tmp / "resolver");
    InotifySource source(true);
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    ChangeWatchConfig cfg{.dir = tmp / "resolver", .debounce = 50ms, .settle = 0ms, .maxFiles = 256, .clock = nullptr};
    // Declared after everything its lambda refers to, so its destructor, which requests a stop and
    // joins, runs before those objects are destroyed.
    std::jthread watcher([&](std::stop_token stop) {
        WatchDirectory(stop, source, cfg, [&] {
            std::lock_guard lock(mu);
            ++calls;
            cv.notify_all();
        });
    });
    std::this_thread::sleep_for(50ms);  // the watcher arms its watches
    wardlet::testing::writeFile(tmp / "resolver/corp.example", "nameserver 10.0.0.1\n");
    {
        std::unique_lock lock(mu);
        // The condition is checked before waiting, so a callback that came earlier is not missed.
        EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return calls > 0; }));
    }
    auto before = std::chrono::steady_clock::now();
    watcher.request_stop();
    watcher.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

}  // namespace
}  // namespace wardlet::platform
