#include "sysdns/network_services.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/fake_mac_tools.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::sysdns {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fake = platform::fake;

// The members build on each other in this order: the fake needs the root directory, tools_ the
// fake, and ns_ keeps a reference to tools_. Moving one changes what exists when the next is
// built.
class NetworkServicesTest : public ::testing::Test {
protected:
    // Reads a snapshot of the fake, not the answer of NetworkServices, so a parsing error there
    // cannot hide a wrong change.
    std::vector<std::string> dnsOf(const std::string& name) {
        for (const auto& s : fake_.Snapshot().services)
            if (s.name == name) return s.dns;
        ADD_FAILURE() << "no service " << name;
        return {};
    }
    std::string backupText() { return wardlet::testing::readFile(data_ / "dns-backup.json"); }
    int calls(const std::string& prefix) { return fake_.Calls(prefix); }

    wardlet::testing::TempDir root_, data_;
    fake::FakeMacTools fake_{root_.path(), fake::TypicalMac()};
    Tools tools_{fake_, root_.path()};
    NetworkServices ns_{tools_};
};

TEST_F(NetworkServicesTest, ApplyRecordsOnceAndRestorePutsBack) {
    ASSERT_TRUE(ns_.Apply(data_.path()));
    EXPECT_THAT(dnsOf("Wi-Fi"), ElementsAre("127.0.0.1"));
    EXPECT_THAT(dnsOf("Thunderbolt Bridge"), ElementsAre("127.0.0.1"));
    EXPECT_THAT(dnsOf("Bluetooth PAN"), IsEmpty()) << "disabled services are left alone";
    // The service without servers is stored as null and the disabled one is not stored. The names
    // come out in map order.
    EXPECT_EQ(backupText(), "{\n  \"Thunderbolt Bridge\": null,\n  \"Wi-Fi\": [\n    \"192.168.1.1\"\n  ]\n}");
    EXPECT_EQ(wardlet::testing::modeOf(data_ / "dns-backup.json"), 0600u);
    EXPECT_EQ(calls("dscacheutil -flushcache"), 1);
    // The user changes Wi-Fi meanwhile: the re-apply points it again but keeps the first record.
    fake_.Change([](auto& s) { s.services[0].dns = {"1.1.1.1"}; });
    ASSERT_TRUE(ns_.Apply(data_.path()));
    // Run twice on purpose: the first run points Wi-Fi again and flushes, the second finds
    // everything pointed and does not.
    ASSERT_TRUE(ns_.Apply(data_.path()));
    EXPECT_EQ(calls("dscacheutil -flushcache"), 2) << "a run that changed nothing flushes nothing";
    EXPECT_THAT(backupText(), HasSubstr("192.168.1.1"));
    ASSERT_TRUE(ns_.Restore(data_.path()));
    EXPECT_THAT(dnsOf("Wi-Fi"), ElementsAre("192.168.1.1"));
    EXPECT_THAT(dnsOf("Thunderbolt Bridge"), IsEmpty());
    EXPECT_FALSE(ns_.HasBackup(data_.path()));
    // The null record must turn into the word Empty, and a name with a space must stay one
    // service.
    EXPECT_EQ(calls("networksetup -setdnsservers Thunderbolt Bridge Empty"), 1);
    ASSERT_TRUE(ns_.Restore(data_.path())) << "no backup: still fine";
    // Two flushes from the applies and one from each Restore, which flushes even without a backup.
    EXPECT_EQ(calls("dscacheutil -flushcache"), 4);
}

TEST_F(NetworkServicesTest, PointedAloneIsSkippedPointedWithOthersIsSwitched) {
    fake_.Change([](auto& s) {
        s.services[0].dns = {"127.0.0.1"};
        s.services[2].dns = {"127.0.0.1", "8.8.8.8"};
    });
    ASSERT_TRUE(ns_.Apply(data_.path()));
    EXPECT_EQ(backupText(), "{\n  \"Thunderbolt Bridge\": [\n    \"127.0.0.1\",\n    \"8.8.8.8\"\n  ]\n}");
}

// Walks through one failure after another on the same backup: an unreadable service, a message in
// place of servers, a refused change and a restore that works only in part.
TEST_F(NetworkServicesTest, FailuresStopOrAreKeptForLater) {
    fake_.Change([](auto& s) { s.failures["networksetup -getdnsservers Wi-Fi"] = {.exit = 4, .out = "", .err = "x", .hang = false}; });
    ASSERT_TRUE(ns_.Apply(data_.path())) << "a service whose servers cannot be read is skipped";
    EXPECT_THAT(dnsOf("Thunderbolt Bridge"), ElementsAre("127.0.0.1"));
    fake_.Change([](auto& s) {
        s.failures.clear();
        s.outputs["networksetup -getdnsservers Wi-Fi"] = "Error: something odd happened\n";
    });
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(ns_.Apply(data_.path()));
    ASSERT_TRUE(ns_.Apply(data_.path()));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr(R"(sysdns: service "Wi-Fi" left as it is: networksetup -getdnsservers Wi-Fi: not an IP address: "Error:")"));
    // Two applies ran with the same reason; finding the first and the last match at one place
    // proves a single log line.
    EXPECT_EQ(log.find("left as it is"), log.rfind("left as it is")) << "said once while the same: " << log;
    EXPECT_THAT(dnsOf("Wi-Fi"), ElementsAre("192.168.1.1")) << "a message is no server list: nothing recorded";
    EXPECT_THAT(backupText(), Not(HasSubstr("Wi-Fi")));
    fake_.Change([](auto& s) {
        s.outputs.clear();
        s.failures["networksetup -setdnsservers Wi-Fi"] = {.exit = 4, .out = "", .err = "denied", .hang = false};
    });
    auto st = ns_.Apply(data_.path());
    ASSERT_FALSE(st);
    // The service name comes from set, the rest from the runner, with the full command, exit
    // status and error output.
    EXPECT_EQ(st.error().message(),
              "networksetup Wi-Fi: networksetup -setdnsservers Wi-Fi 127.0.0.1: exit status 4: denied");
    EXPECT_THAT(backupText(), HasSubstr("Wi-Fi")) << "recorded before the change";
    fake_.Change([](auto& s) {
        s.failures.clear();
        s.services[0].dns = {"127.0.0.1"};
        // The bridge sorts before Wi-Fi in the backup, so its failure comes first and the check
        // below shows that the loop went on to Wi-Fi.
        s.failures["networksetup -setdnsservers Thunderbolt"] = {.exit = 4, .out = "", .err = "denied", .hang = false};
    });
    st = ns_.Restore(data_.path());
    ASSERT_FALSE(st);
    EXPECT_THAT(dnsOf("Wi-Fi"), ElementsAre("192.168.1.1"));
    EXPECT_TRUE(ns_.HasBackup(data_.path())) << "kept for a later try";
}

TEST_F(NetworkServicesTest, UndecodableBackupStopsEverythingAndStays) {
    // A number as a server, a list at the top, broken JSON, and a plain text where a list is due:
    // each takes another way out of loadBackup.
    for (const char* bad : {"{\"Wi-Fi\": [1]}", "[]", "{not json", "{\"Wi-Fi\": \"1.1.1.1\"}"}) {
        wardlet::testing::writeFile(data_ / "dns-backup.json", bad);
        using Op = Status (NetworkServices::*)(const std::filesystem::path&);
        // All three read the backup before they change a service, so the file and the Wi-Fi
        // servers must be as before after each.
        for (Op op : {&NetworkServices::Apply, &NetworkServices::Restore, &NetworkServices::ApplyPrimary}) {
            auto st = (ns_.*op)(data_.path());
            ASSERT_FALSE(st) << bad;
            EXPECT_THAT(st.error().message(), HasSubstr("dns-backup.json: cannot decode")) << bad;
        }
        EXPECT_EQ(backupText(), bad);
        EXPECT_THAT(dnsOf("Wi-Fi"), ElementsAre("192.168.1.1"));
    }
}

// Moves the default route from Wi-Fi to the bridge and then to an interface without a hardware
// port, on one backup that must follow each move.
TEST_F(NetworkServicesTest, ApplyPrimaryFollowsTheDefaultRoute) {
    ASSERT_TRUE(ns_.Apply(data_.path()));
    ASSERT_TRUE(ns_.ApplyPrimary(data_.path()));
    EXPECT_THAT(dnsOf("Wi-Fi"), ElementsAre("127.0.0.1"));
    EXPECT_THAT(dnsOf("Thunderbolt Bridge"), IsEmpty()) << "the others are put back";
    // The bridge's entry goes once its servers are back; otherwise a later Restore would set them
    // over newer ones.
    EXPECT_EQ(backupText(), "{\n  \"Wi-Fi\": [\n    \"192.168.1.1\"\n  ]\n}");
    // A new network: the previous primary goes back, the new one is pointed.
    fake_.Change([](auto& s) { s.defaultInterface = "bridge0"; });
    ASSERT_TRUE(ns_.ApplyPrimary(data_.path()));
    EXPECT_THAT(dnsOf("Wi-Fi"), ElementsAre("192.168.1.1"));
    EXPECT_THAT(dnsOf("Thunderbolt Bridge"), ElementsAre("127.0.0.1"));
    // No hardware port for the route's interface, or a report without one: all services.
    fake_.Change([](auto& s) { s.defaultInterface = "utun3"; });
    ASSERT_TRUE(ns_.ApplyPrimary(data_.path()));
    // Without a primary service, ApplyPrimary acts like Apply, so Wi-Fi is recorded and pointed
    // again.
    EXPECT_THAT(dnsOf("Wi-Fi"), ElementsAre("127.0.0.1"));
    EXPECT_EQ(ns_.PrimaryService().error().message(), "no network service for interface \"utun3\"");
    fake_.Change([](auto& s) { s.routeWithoutInterface = true; });
    EXPECT_THAT(ns_.PrimaryService().error().message(), HasSubstr("no interface"));
}

// The name holds quotes, a semicolon and a command substitution. It has to reach the tool
// unchanged as one argument, which would fail if a shell read the command line.
TEST_F(NetworkServicesTest, ServiceNamesArriveAsOneArgument) {
    fake_.Change([](auto& s) { s.services.push_back({"Office; $(rm -rf /) \"x\"", "en9", true, {"10.1.1.1"}}); });
    ASSERT_TRUE(ns_.Apply(data_.path()));
    EXPECT_THAT(dnsOf("Office; $(rm -rf /) \"x\""), ElementsAre("127.0.0.1"));
}

}  // namespace
}  // namespace wardlet::sysdns
