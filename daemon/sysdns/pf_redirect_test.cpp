/*
 * Runs PFRedirect on a temporary root that holds a stock pf.conf, with fake pfctl state and a fake
 * interface list. The tests follow one path, EnablePF then DisablePF, and compare the files under
 * the root, the token file in the data directory and the references the fake still holds. Others
 * make one pfctl step fail, or give a second PFRedirect the same data directory to play a new run.
 * The last two tests call the text functions directly.
 */
#include "sysdns/pf_redirect.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/fake_interface_provider.hpp"
#include "platform/testing/fake_mac_tools.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::sysdns {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fake = platform::fake;

std::vector<platform::NetInterface> interfaces() {
    platform::NetInterface en0{.name = "en0", .index = 4, .up = true, .multicast = true, .loopback = false, .addresses = {}};
    en0.addresses.push_back({*base::parseIP("fe80::1"), 64});
    en0.addresses.push_back({*base::parseIP("192.168.1.20"), 24});
    platform::NetInterface v6only{.name = "utun0", .index = 9, .up = true, .multicast = false, .loopback = false, .addresses = {}};
    v6only.addresses.push_back({*base::parseIP("fd00::2"), 64});
    return {en0, v6only};
}

// The members are public because the setup functions in the failure table reach them through a
// PFRedirectTest reference, which protected access would not allow.
class PFRedirectTest : public ::testing::Test {
public:
    PFRedirectTest() {
        // The anchor directory is created here and the stock pf.conf written, since EnablePF edits
        // an existing pf.conf and writes its anchor file beside com.apple's.
        std::filesystem::create_directories(root_ / "etc/pf.anchors");
        wardlet::testing::writeFile(root_ / "etc/pf.conf", fake::kStockPfConf, 0644);
        wardlet::testing::writeFile(root_ / "etc/pf.anchors/com.apple", "", 0644);
    }
    // Drops the leading slash: joining an absolute path to root_ would discard root_ and read the
    // real file.
    std::string file(std::string_view p) { return wardlet::testing::readFile(root_ / std::string(p.substr(1))); }
    int calls(const std::string& prefix) { return fake_.Calls(prefix); }

    // The later members are built from the earlier ones, so the order of these declarations has to
    // stay.
    wardlet::testing::TempDir root_, data_;
    fake::FakeMacTools fake_{root_.path(), fake::TypicalMac()};
    Tools tools_{fake_, root_.path()};
    platform::FakeInterfaceProvider ifs_{interfaces()};
    PFRedirect pf_{tools_, ifs_, data_.path()};
};

TEST_F(PFRedirectTest, EnableHooksTheStockPfConfOnceAndLoads) {
    ASSERT_TRUE(pf_.EnablePF(5300, ""));
    EXPECT_EQ(file(kPfConfBackup), fake::kStockPfConf);
    std::string conf = file(kPfConf);
    // Each reference must come directly after its com.apple counterpart, which is why the expected
    // texts span the line break.
    EXPECT_THAT(conf, HasSubstr("rdr-anchor \"com.apple/*\"\nrdr-anchor \"com.local.dunmarrow\"\n"));
    EXPECT_THAT(conf, HasSubstr("\nanchor \"com.apple/*\"\nanchor \"com.local.dunmarrow\"\n"));
    EXPECT_THAT(conf, HasSubstr("load anchor \"com.apple\" from \"/etc/pf.anchors/com.apple\"\nload anchor "
                                "\"com.local.dunmarrow\" from \"/etc/pf.anchors/com.local.dunmarrow\"\n"));
    EXPECT_EQ(file(kAnchorFile), PFRules(5300, "", ""));
    EXPECT_EQ(wardlet::testing::modeOf(root_ / "etc/pf.anchors/com.local.dunmarrow"), 0644u);
    auto state = fake_.Snapshot();
    EXPECT_TRUE(state.pfEnabled);
    EXPECT_THAT(state.tokens, ElementsAre("1000"));
    EXPECT_EQ(wardlet::testing::readFile(data_ / "pf-redirect.token"), "1000");
    EXPECT_EQ(wardlet::testing::modeOf(data_ / "pf-redirect.token"), 0600u);
    EXPECT_TRUE(pf_.PFRuleActive(5300));
    EXPECT_FALSE(pf_.PFRuleActive(53)) << "the destination port is not the target";
    EXPECT_FALSE(pf_.PFRuleActive(530));

    // Again, for a new port: pf.conf untouched, the earlier reference released.
    wardlet::testing::writeFile(root_ / "etc/pf.conf", conf, 0640);
    ASSERT_TRUE(pf_.EnablePF(5301, "en0"));
    EXPECT_EQ(file(kPfConf), conf);
    EXPECT_EQ(wardlet::testing::modeOf(root_ / "etc/pf.conf"), 0640u);
    // The second enable takes 1001, stores it and then releases 1000. One remaining token shows
    // that references do not pile up, and that a single DisablePF turns pf off.
    EXPECT_THAT(fake_.Snapshot().tokens, ElementsAre("1001"));
    EXPECT_THAT(file(kAnchorFile), HasSubstr("rdr pass on en0 inet proto { tcp udp } from any to 192.168.1.20 port 53 -> "
                                             "192.168.1.20 port 5301\n"));
    // pf.conf now contains our lines, so a backup taken again would differ from the stock text.
    EXPECT_EQ(file(kPfConfBackup), fake::kStockPfConf) << "written once";

    ASSERT_TRUE(pf_.DisablePF());
    EXPECT_EQ(file(kAnchorFile), "");
    EXPECT_FALSE(fake_.Snapshot().pfEnabled);
    EXPECT_FALSE(std::filesystem::exists(data_ / "pf-redirect.token"));
    EXPECT_FALSE(pf_.PFRuleActive(5301));
    EXPECT_FALSE(pf_.LeftOver());
}

TEST_F(PFRedirectTest, EnableFailsWhenItDidNotWork) {
    struct Row {
        const char* name;
        std::function<void(PFRedirectTest&)> setup;
        const char* error;
    };
    // The first row has to stay first: it expects no anchor file, and the loop does not remove the
    // one that later rows write. The hanging row uses exit status 0 to show that a timeout is an
    // error by itself.
    const Row rows[] = {
        {"no com.apple lines", [](PFRedirectTest& t) { wardlet::testing::writeFile(t.root_ / "etc/pf.conf", "pass all\n", 0644); },
         "no line beginning \"rdr-anchor \\\"com.apple/*\\\"\""},
        {"pf.conf does not load",
         [](PFRedirectTest& t) { t.fake_.Change([](auto& s) { s.failures["pfctl -f"] = {.exit = 1, .out = "", .err = "/etc/pf.conf:3: syntax error\n", .hang = false}; }); },
         "pfctl -f: exit status 1: /etc/pf.conf:3: syntax error\n"},
        {"enable refused",
         [](PFRedirectTest& t) { t.fake_.Change([](auto& s) { s.failures["pfctl -E"] = {.exit = 1, .out = "", .err = "pfctl: Permission denied\n", .hang = false}; }); },
         "pfctl -E: exit status 1: pfctl: Permission denied"},
        {"anchor does not list it",
         [](PFRedirectTest& t) { t.fake_.Change([](auto& s) { s.outputs["pfctl -a com.local.dunmarrow -s nat"] = ""; }); },
         "does not list the redirect to port 5300"},
        {"pfctl hangs",
         [](PFRedirectTest& t) { t.fake_.Change([](auto& s) { s.failures["pfctl -f"] = {.exit = 0, .out = "", .err = "", .hang = true}; }); },
         "pfctl -f: timed out"},
    };
    for (const auto& r : rows) {
        wardlet::testing::writeFile(root_ / "etc/pf.conf", fake::kStockPfConf, 0644);
        // Clears the failures and canned outputs of the row before, so each row fails for its own
        // reason only.
        fake_.Change([](auto& s) { s = fake::TypicalMac(); });
        r.setup(*this);
        std::string before = file(kPfConf);
        auto st = pf_.EnablePF(5300, "");
        ASSERT_FALSE(st) << r.name;
        EXPECT_THAT(st.error().message(), HasSubstr(r.error)) << r.name;
        // This failure is found before the first write, so pf.conf must be unchanged and no anchor
        // file may appear. The other rows fail after both files are written.
        if (std::string_view(r.name) == "no com.apple lines") {
            EXPECT_EQ(file(kPfConf), before);
            EXPECT_FALSE(std::filesystem::exists(root_ / "etc/pf.anchors/com.local.dunmarrow"));
        }
    }
}

TEST_F(PFRedirectTest, LanInterfaceMustBeAListedPlainName) {
    // The first two and the last contain characters outside the allowed set, which must be refused
    // before the interface list is consulted. The empty string is accepted by EnablePF and merely
    // means no LAN rules.
    for (const char* bad : {"en0; pfctl -d", "../en0", "", "en 0"}) {
        auto st = pf_.EnablePF(5300, bad);
        if (std::string_view(bad).empty()) continue;  // empty means no LAN interface
        ASSERT_FALSE(st) << bad;
        EXPECT_THAT(st.error().message(), HasSubstr("not an interface name")) << bad;
    }
    // A well-formed name gets past the character check and fails on the lookup, with a message of
    // its own.
    EXPECT_EQ(pf_.EnablePF(5300, "en7").error().message(), "lan_if \"en7\": no such interface");
    EXPECT_EQ(pf_.EnablePF(5300, "utun0").error().message(), "no IPv4 address on utun0");
}

TEST_F(PFRedirectTest, DisableReturnsTheFirstFailureAndDropsTheToken) {
    ASSERT_TRUE(pf_.EnablePF(5300, ""));
    // Both steps fail, which shows three things at once: the flush error is the one returned, the
    // release is still attempted, and the token file goes although pf refused the release.
    fake_.Change([](auto& s) {
        s.failures["pfctl -a com.local.dunmarrow -F"] = {.exit = 1, .out = "", .err = "flush failed\n", .hang = false};
        s.failures["pfctl -X"] = {.exit = 1, .out = "", .err = "release failed\n", .hang = false};
    });
    auto st = pf_.DisablePF();
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), HasSubstr("flush failed"));
    EXPECT_FALSE(std::filesystem::exists(data_ / "pf-redirect.token"));
}

TEST_F(PFRedirectTest, ACrashedRunsReferenceIsReleasedByTheNext) {
    ASSERT_TRUE(pf_.EnablePF(5300, ""));
    // Shares nothing with pf_ but the fake system and the data directory, so the token can only
    // come from the file.
    PFRedirect next(tools_, ifs_, data_.path());  // a new run, same data directory
    EXPECT_TRUE(next.LeftOver());
    ASSERT_TRUE(next.DisablePF());
    EXPECT_THAT(fake_.Snapshot().tokens, IsEmpty());
    // Called once, with the token of the earlier run; nothing is left for a further DisablePF to
    // release.
    EXPECT_EQ(calls("pfctl -X 1000"), 1);
}

TEST(WithAnchorRefs, PresenceTrimsPositionDoesNot) {
    // The indented own "anchor" line counts as present and is not added again. The indented
    // com.apple line is no insertion point, so the rdr-anchor goes after the unindented one below
    // it. The load line matches by its beginning although its path is "x".
    auto r = withAnchorRefs("  anchor \"com.local.dunmarrow\"\n rdr-anchor \"com.apple/*\"\nrdr-anchor \"com.apple/*\"\n"
                            "load anchor \"com.apple\" from \"x\"\n");
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r,
              "  anchor \"com.local.dunmarrow\"\n rdr-anchor \"com.apple/*\"\nrdr-anchor \"com.apple/*\"\nrdr-anchor "
              "\"com.local.dunmarrow\"\nload anchor \"com.apple\" from \"x\"\nload anchor \"com.local.dunmarrow\" from "
              "\"/etc/pf.anchors/com.local.dunmarrow\"\n");
}

TEST(ListsRedirectTo, WholeNumbersAfterTheArrow) {
    const char* listing = "rdr pass on lo0 inet proto udp from any to 127.0.0.1 port = 53 -> 127.0.0.1 port 5300\n";
    EXPECT_TRUE(listsRedirectTo(listing, 5300));
    EXPECT_FALSE(listsRedirectTo(listing, 53));
    // 530 is a prefix of 5300, so comparing only the leading digits would wrongly report a match.
    EXPECT_FALSE(listsRedirectTo(listing, 530));
    // The port number is right but there is no arrow, so the line has no target to compare.
    EXPECT_FALSE(listsRedirectTo("no rdr on lo0 inet proto udp from any to 127.0.0.0/8 port = 5300\n", 5300));
}

}  // namespace
}  // namespace wardlet::sysdns
