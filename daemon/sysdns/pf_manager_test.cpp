/*
 * Exercises PFManager against a fake set of macOS tools and a temporary data directory. A test
 * seeds the fake's anchors or failures with Change, calls Apply, InSync, scan or Restore, then
 * compares the fake's pf state and the files in the data directory with what it expects. Token,
 * saved rules and load files all land in that directory, so both what an Apply leaves for a later
 * run and what Restore clears can be checked. The helper tests at the end need no fixture, because
 * those functions work on strings alone.
 */
#include "sysdns/pf_manager.hpp"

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

// The own anchor ends in the same segment as the top-level "com.local.dunmarrow" that the takeover
// test uses as somebody else's, so own and foreign must be told apart by full path.
constexpr const char* kOwn = "com.apple/com.local.dunmarrow";
// Written with "port = 53", while the rule Apply installs says "port 53"; the tests use both
// spellings, and both must count as port 53.
constexpr const char* kOther =
    "rdr pass on lo0 inet proto udp from any to 127.0.0.1 port = 53 -> 127.0.0.1 port 5300";

class PFManagerTest : public ::testing::Test {
protected:
    std::vector<std::string> nat(const std::string& anchor) { return fake_.Snapshot().anchors[anchor].nat; }
    int calls(const std::string& prefix) { return fake_.Calls(prefix); }
    // Matches "pf-*.conf" directly in the data directory, the rule files that exist only while
    // pfctl loads them. "pf.token" fails the prefix and "pf-backup" the extension, so neither is
    // counted as left behind.
    std::vector<std::filesystem::path> loadFilesLeft() {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(data_.path()))
            if (e.path().filename().string().starts_with("pf-") && e.path().extension() == ".conf") out.push_back(e.path());
        return out;
    }

    // Declaration order matters: the tools and the manager are built from the directories and the
    // fake above them, and are destroyed before them.
    wardlet::testing::TempDir root_, data_;
    fake::FakeMacTools fake_{root_.path(), fake::TypicalMac()};
    Tools tools_{fake_, root_.path()};
    PFManager pf_{tools_, data_.path(), kOwn};
};

TEST_F(PFManagerTest, NoConflictInstallsTheOwnRuleAndHoldsAReference) {
    ASSERT_TRUE(pf_.Apply("192.168.1.10", 53, false));
    EXPECT_THAT(nat(kOwn), ElementsAre("rdr pass on lo0 inet proto { tcp udp } from any to 127.0.0.1 port 53 -> "
                                       "192.168.1.10 port 53"));
    EXPECT_TRUE(fake_.Snapshot().pfEnabled);
    // The fake's first reference is "1000"; Restore needs this file to know what to release.
    EXPECT_EQ(wardlet::testing::readFile(data_ / "pf.token"), "1000");
    EXPECT_EQ(wardlet::testing::modeOf(data_ / "pf.token"), 0600u);
    EXPECT_TRUE(pf_.InSync("192.168.1.10", 53));
    // Host and port are compared separately: here only the port differs, on the next line only the
    // host.
    EXPECT_FALSE(pf_.InSync("192.168.1.10", 5353));
    EXPECT_FALSE(pf_.InSync("192.168.1.11", 53)) << "a new server at the same port";
    EXPECT_THAT(loadFilesLeft(), IsEmpty());
    // Again: the own rule is no conflict, and pf's reference is not taken twice.
    ASSERT_TRUE(pf_.Apply("192.168.1.11", 53, false));
    // The second Apply finds pf.token and skips the enable, so one release in Restore is enough to
    // turn pf off again.
    EXPECT_EQ(calls("pfctl -E"), 1);
    ASSERT_TRUE(pf_.Restore());
    EXPECT_THAT(nat(kOwn), IsEmpty());
    EXPECT_FALSE(fake_.Snapshot().pfEnabled);
    EXPECT_FALSE(std::filesystem::exists(data_ / "pf.token"));
}

TEST_F(PFManagerTest, MainRulesetRedirectIsNotEditable) {
    // The empty anchor name stands for the main ruleset in the fake; the conflict reports it under
    // the readable name kMainRuleset instead.
    fake_.Change([](auto& s) { s.anchors[""].nat = {"rdr pass on lo0 proto udp from any to any port 53 -> 127.0.0.1 port 5353"}; });
    // Takeover is allowed here and Apply still refuses, because a rule outside an anchor is not
    // one it may change.
    auto r = pf_.Apply("192.168.1.10", 53, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error.message(), "pf already redirects port 53");
    ASSERT_TRUE(r.error().conflict);
    EXPECT_FALSE(r.error().conflict->Editable);
    EXPECT_EQ(r.error().conflict->Rules[0].Anchor, "main ruleset (/etc/pf.conf)");
    EXPECT_TRUE(pf_.InSync("192.168.1.10", 53));
}

TEST_F(PFManagerTest, AnchorRedirectIsTakenOverAndSavedOnce) {
    // The nat rule shares the anchor but is no redirect. It must stay out of the conflict, yet be
    // saved and reloaded with the rest, since loading an anchor's rules replaces the ones it had.
    fake_.Change([](auto& s) { s.anchors["com.local.dunmarrow"].nat = {kOther, "nat on en0 from any to any -> (en0)"}; });
    auto r = pf_.Apply("192.168.1.10", 53, false);
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().conflict);
    EXPECT_TRUE(r.error().conflict->Editable);
    EXPECT_THAT(r.error().conflict->Rules, ElementsAre(PFRule{"com.local.dunmarrow", kOther}));

    // The taken-over rule points at the server itself, host and port.
    ASSERT_TRUE(pf_.Apply("127.0.0.2", 53, true));
    EXPECT_THAT(nat("com.local.dunmarrow"),
                ElementsAre("rdr pass on lo0 inet proto udp from any to 127.0.0.1 port = 53 -> 127.0.0.2 port 53",
                            "nat on en0 from any to any -> (en0)"));
    EXPECT_TRUE(pf_.InSync("127.0.0.2", 53));
    EXPECT_FALSE(pf_.InSync("127.0.0.1", 53));
    auto saved = data_ / "pf-backup/com.local.dunmarrow.rules";
    EXPECT_EQ(wardlet::testing::readFile(saved), std::string(kOther) + "\nnat on en0 from any to any -> (en0)\n");
    EXPECT_EQ(wardlet::testing::modeOf(data_ / "pf-backup"), 0700u);
    ASSERT_TRUE(pf_.Apply("127.0.0.3", 5301, true));
    EXPECT_EQ(wardlet::testing::readFile(saved), std::string(kOther) + "\nnat on en0 from any to any -> (en0)\n")
        << "a second takeover keeps the first rules";
    EXPECT_THAT(nat("com.local.dunmarrow")[0], ::testing::EndsWith("-> 127.0.0.3 port 5301"));
    EXPECT_TRUE(pf_.InSync("127.0.0.3", 5301));

    ASSERT_TRUE(pf_.Restore());
    EXPECT_THAT(nat("com.local.dunmarrow"), ElementsAre(kOther, "nat on en0 from any to any -> (en0)"));
    // The saved file goes once its rules are reloaded; left there, it would count as state of an
    // Apply not yet undone.
    EXPECT_FALSE(std::filesystem::exists(saved));
    EXPECT_THAT(loadFilesLeft(), IsEmpty());
}

TEST_F(PFManagerTest, ScanDepthAndWhatCountsAsARedirect) {
    fake_.Change([](auto& s) {
        // Four segments are the deepest path reported; the same rule one level further down marks
        // the limit of the walk.
        s.anchors["a/b/c/d"].nat = {kOther};
        s.anchors["a/b/c/d/e"].nat = {kOther};
        // Three near misses: "no rdr" exempts traffic rather than redirecting it, and 5353 and 530
        // merely begin with the digits 53.
        s.anchors["x"].nat = {"no rdr on lo0 inet proto udp from any to 127.0.0.0/8 port = 53",
                              "rdr pass on lo0 inet proto udp from any to any port = 5353 -> 127.0.0.1 port 1",
                              "rdr pass on lo0 inet proto udp from any to any port = 530 -> 127.0.0.1 port 1"};
    });
    auto s = pf_.scan(false);
    EXPECT_THAT(s.anchors, ElementsAre(PFRule{"a/b/c/d", kOther})) << "five levels down is not examined";
    EXPECT_THAT(s.main, IsEmpty());
}

TEST_F(PFManagerTest, FailuresAreReportedAndLoadFilesRemoved) {
    // The failure is keyed by the start of the command line, so it hits just the load of the own
    // anchor. The expected text names that anchor, the exit status and pfctl's message without its
    // final newline.
    fake_.Change([](auto& s) { s.failures["pfctl -a com.apple/com.local.dunmarrow -f"] = {.exit = 1, .out = "", .err = "pfctl: syntax error\n", .hang = false}; });
    auto r = pf_.Apply("192.168.1.10", 53, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error.message(), "pfctl com.apple/com.local.dunmarrow: exit status 1: pfctl: syntax error");
    EXPECT_THAT(loadFilesLeft(), IsEmpty());
    fake_.Change([](auto& s) {
        s.failures.clear();
        // The load succeeds this time and the enable fails. No token is stored, so the Apply after
        // this one tries the enable again.
        s.failures["pfctl -E"] = {.exit = 1, .out = "", .err = "No ALTQ support in kernel\npfctl: denied\n", .hang = false};
    });
    r = pf_.Apply("192.168.1.10", 53, false);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().error.message(), HasSubstr("pfctl -E: exit status 1: "));
    fake_.Change([](auto& s) {
        s.failures.clear();
        // pf is enabled but prints no token. The word "none" is stored in its place, and Restore
        // must remove the file without passing that word to pfctl -X.
        s.pfPrintsNoToken = true;
    });
    ASSERT_TRUE(pf_.Apply("192.168.1.10", 53, false));
    EXPECT_EQ(wardlet::testing::readFile(data_ / "pf.token"), "none");
    ASSERT_TRUE(pf_.Restore());
    EXPECT_EQ(calls("pfctl -X"), 0);
    EXPECT_FALSE(std::filesystem::exists(data_ / "pf.token"));

    // A pfctl that cannot start: the text ends with the cause.
    Tools missing{fake_, root_ / "elsewhere"};
    PFManager without{missing, data_.path(), kOwn};
    r = without.Apply("192.168.1.10", 53, false);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().error.message(), ::testing::StartsWith("pfctl com.apple/com.local.dunmarrow: "));
    EXPECT_FALSE(r.error().error.message().ends_with(": ")) << r.error().error.message();
}

TEST(PFManagerHelpers, RetargetAndEscapes) {
    EXPECT_EQ(retarget(kOther, "127.0.0.2", 53),
              std::make_pair(std::string("rdr pass on lo0 inet proto udp from any to 127.0.0.1 port = 53 -> 127.0.0.2 port 53"),
                             true));
    EXPECT_EQ(retarget("rdr pass on lo0 proto tcp from any to any port 53 -> 10.1.1.1 port 5300", "192.168.1.10", 53).first,
              "rdr pass on lo0 proto tcp from any to any port 53 -> 192.168.1.10 port 53");
    EXPECT_FALSE(retarget("nat on en0 from any to any -> (en0)", "127.0.0.2", 53).second);
    // The space is escaped as well as the slash, and unescaping gives the same path back. A "%"
    // with a single digit after it is an incomplete escape and yields nothing rather than a
    // guessed name.
    EXPECT_EQ(escapeSegment("com.apple/x y"), "com.apple%2Fx%20y");
    EXPECT_EQ(unescapeSegment("com.apple%2Fx%20y"), "com.apple/x y");
    EXPECT_EQ(unescapeSegment("bad%2"), std::nullopt);
    EXPECT_THAT(pfLines("No ALTQ support in kernel\nALTQ related functions disabled\n\n  rdr x \n"), ElementsAre("rdr x"));
}

}  // namespace
}  // namespace wardlet::sysdns
