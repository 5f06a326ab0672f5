// The relay's run from start to stop, in process over the fake system tools:
// what it resumes from "relay.json" and what it undoes of a crashed run.
#include "relay/run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "platform/testing/fake_interface_provider.hpp"
#include "platform/testing/fake_mac_tools.hpp"
#include "sysdns/tools.hpp"
#include "testing/files.hpp"
#include "testing/free_port.hpp"
#include "testing/raw_http.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::relay {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fake = platform::fake;

// The longest that statusWhen waits. It returns as soon as its condition holds, so a passing test
// does not spend this time.
constexpr auto kGuard = 10s;
constexpr const char* kOwnAnchor = "com.apple/com.local.dunmarrow";

// Runs the whole relay on its own thread and watches it from outside, through the control API and
// the fake tools' state. runner_ is the last member, so its thread has ended before anything it
// uses is destroyed.
class RelayRun : public ::testing::Test {
  protected:
    ~RelayRun() override { stop(); }

    void start() {
        runner_ = std::jthread([this](std::stop_token stop) {
            // Written by the relay's thread, so a test may read it only after stop has joined that
            // thread.
            result_ = relay::Run(
                stop, cfg_,
                System{
                    .runner = tools_,
                    .root = root_.path(),
                    .interfaces = ifs_,
                    .get = [](const std::string&, std::chrono::milliseconds) -> Result<HttpAnswer> {
                        return HttpAnswer{200, R"({"name":"office","dns_port":53})"};
                    },
                    .resolve = [](const std::string&) -> Result<std::vector<std::string>> {
                        return fail("no names here");
                    }});
        });
    }
    void stop() {
        // Makes a second call harmless: a test may stop the relay itself and the destructor then
        // finds nothing left to join.
        if (!runner_.joinable()) return;
        runner_.request_stop();
        runner_.join();
    }
    // The status once the control API answers and pred holds, or the last one after the guard.
    base::Json statusWhen(const std::function<bool(const base::Json&)>& pred) {
        base::Json last;
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            // Run creates the token file while this loop is already going, so it is read anew on
            // each round, and an empty token means that it is too early to ask.
            const std::string token(base::trim(testing::readFile(data_ / "relay.token")));
            testing::RawHttpConn c(port_);
            if (!token.empty() &&
                c.send("GET /relay/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                       token + "\r\nConnection: close\r\n\r\n")) {
                if (auto r = c.read(); r && r->status == 200) {
                    last = *base::parseJson(r->body);
                    if (pred(last)) return last;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        // The last status seen, even though the condition never held, so that the test's
        // expectations show what was wrong. It is null if the API never answered.
        return last;
    }
    std::vector<std::string> primaryDNS() { return tools_.Snapshot().services[0].dns; }

    testing::TempDir root_, data_;
    fake::FakeMacTools tools_{root_.path(), fake::TypicalMac()};
    platform::FakeInterfaceProvider ifs_{std::vector<platform::NetInterface>{}};
    // Chosen before the start, because the client has to know the port and Run does not tell which
    // one port 0 would have given.
    std::uint16_t port_ = testing::freePort();
    Config cfg_{.Data = data_.path().string(),
                .DNS = "127.0.0.1:0",
                .Control = "127.0.0.1:" + std::to_string(port_),
                .Fallback = {"127.0.0.1:9"}};
    Status result_;
    std::jthread runner_;
};

TEST_F(RelayRun, AStartWithEnabledSavedSwitchesDNSOnAgainAndTheStopOff) {
    // Kept as text to compare the file byte for byte at the end. Stopping switches the forwarding
    // off on the machine but must leave enabled true in the file.
    const std::string saved =
        R"({"api":"http://192.0.2.7:8553","enabled":true,"mode":"relay","takeover":false})";
    testing::writeFile(data_ / "relay.json", saved, 0600);
    start();
    // The forwarder listens first, then the primary service is pointed here.
    auto s = statusWhen([this](const base::Json& j) {
        return j.value("listening", false) && primaryDNS() == std::vector<std::string>{"127.0.0.1"};
    });
    EXPECT_EQ(s["listening"], true) << s.dump();
    EXPECT_EQ(s["mode"], "relay");
    EXPECT_EQ(s["remote"], "192.0.2.7:53");
    EXPECT_EQ(s["up"], true);
    EXPECT_THAT(primaryDNS(), ElementsAre("127.0.0.1"));

    // Joins the relay's thread, so the checks below see the finished shutdown and need no waiting.
    stop();
    EXPECT_TRUE(result_) << result_.error().message();
    EXPECT_THAT(primaryDNS(), ElementsAre("192.168.1.1"));
    EXPECT_EQ(testing::readFile(data_ / "relay.json"), saved)
        << "the next start switches it on again";
}

TEST_F(RelayRun, AStartWithDNSOffUndoesWhatACrashedRunLeft) {
    {
        // An earlier run that switched pf and the primary service on and never came to its stop.
        sysdns::Tools tools(tools_, root_.path());
        sysdns::NetworkServices services(tools);
        // The same data directory and anchor that Run uses. The second run can only find the
        // backup and the token if they lie in the same place.
        sysdns::PFManager pf(tools, data_.path(), kOwnAnchor);
        ASSERT_TRUE(pf.Apply("192.0.2.7", 53, false));
        ASSERT_TRUE(services.ApplyPrimary(data_.path()));
    }
    // These two make sure that there is something to undo; without them the test could pass on a
    // machine that was never changed.
    ASSERT_THAT(primaryDNS(), ElementsAre("127.0.0.1"));
    ASSERT_THAT(tools_.Snapshot().tokens, ::testing::SizeIs(1));
    testing::writeFile(
        data_ / "relay.json",
        R"({"api":"http://192.0.2.7:8553","enabled":false,"mode":"pf","takeover":false})", 0600);
    start();
    // Any status will do, since Run undoes the leftovers before it starts the control API. The
    // first answer therefore means that the clean-up is over.
    auto s = statusWhen([](const base::Json& j) { return j.is_object(); });
    EXPECT_EQ(s["enabled"], false);
    auto state = tools_.Snapshot();
    EXPECT_THAT(state.services[0].dns, ElementsAre("192.168.1.1"));
    EXPECT_THAT(state.anchors[kOwnAnchor].nat, IsEmpty());
    EXPECT_THAT(state.tokens, IsEmpty());
    // The backup and the pf token are gone once they have been used, so a later start does not
    // restore old settings a second time.
    EXPECT_FALSE(std::filesystem::exists(data_ / "dns-backup.json"));
    EXPECT_FALSE(std::filesystem::exists(data_ / "pf.token"));
}

}  // namespace
}  // namespace wardlet::relay
