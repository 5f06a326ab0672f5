/*
 * Checks the text and JSON forms of the model types: the canonical address text of NormIP, query
 * records in both directions, and the network change request and status. Comparing exact text or
 * whole objects means that a change in key order, in the keys left out or in how null differs from
 * empty breaks a test. The two writers of a query are held against each other.
 */
#include <gtest/gtest.h>

#include "model/network.hpp"
#include "model/norm_ip.hpp"
#include "model/query.hpp"

namespace wardlet::model {
namespace {

TEST(NormIP, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.5:53", "192.168.1.5"},
        {"192.168.1.5", "192.168.1.5"},
        {"[fe80::1%en0]:5353", "fe80::1"},
        {"fe80::1%en0", "fe80::1"},
        {"[::1]", "::1"},
        {"[::1]:53", "::1"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"[::ffff:10.0.0.1]:53", "10.0.0.1"},
        {"::a00:1", "::a00:1"},
        {"router.local", ""},
        {"router.local:53", ""},
        {"", ""},
        {"999.1.1.1", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(NormIP(in), want) << in;
}

TEST(QueryJson, KeysInOrderAndUpstreamOmittedWhenEmpty) {
    Query q;
    // The 250 ms matter for the round trip below, where a time cut to whole seconds would make the
    // two records differ.
    q.Time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1714564800250));
    q.Domain = "example.com";
    q.Millis = 1.5;
    auto j = toJson(q);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "domain", "qtype", "client", "blocked",
                                              "cached", "ms"}));
    EXPECT_EQ(j["qtype"], "");
    EXPECT_EQ(j["client"], "");

    q.Upstream = "1.1.1.1:53";
    q.QType = "A";
    auto withUpstream = toJson(q);
    EXPECT_EQ(withUpstream["upstream"], "1.1.1.1:53");
    auto back = queryFromJson(base::Json::parse(base::dumpJson(withUpstream)));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, q);
}

// The written text equals the document's dump for records with hostile
// names: quotes, backslashes, control characters, non-ASCII and bytes that
// are no UTF-8, every flag, odd latencies and times.
TEST(QueryJson, WrittenTextEqualsTheDump) {
    using std::chrono::nanoseconds;
    using std::chrono::system_clock;
    const system_clock::time_point t(nanoseconds(1714564800123456789));
    // The name with control characters contains a zero byte, so its length of 23 is spelled out;
    // read as a plain C string it would end after "nul". The time before 1970 lies 1.5 s before
    // the epoch, so in UTC it is half a second past 23:59:58, not past 23:59:59.
    const struct {
        const char* name;
        Query q;
    } cases[] = {
        {"plain", {t, "example.com", "A", "192.168.1.5", false, false, 12.345, "1.1.1.1:53"}},
        {"no upstream", {t, "example.com", "AAAA", "::1", true, false, 0, ""}},
        {"cached", {t, "cdn.example", "HTTPS", "10.0.0.1", false, true, 0.05, ""}},
        {"quotes", {t, "a\"b\".example", "TXT", "10.0.0.2", false, false, 1, "\"up\""}},
        {"backslashes", {t, "back\\slash\\.example", "A", "c\\d", false, false, 2.5, "x\\y"}},
        {"controls", {t, std::string("nul\0tab\tnl\ncr\rbs\bff\f\x01\x1f\x7f", 23), "A", "e", true, true, 3, ""}},
        {"non-ASCII", {t, "caf\xC3\xA9.\xE4\xBE\x8B\xE5\xAD\x90.\xF0\x9F\x98\x80", "A", "f", false, false, 4, "\xE2\x80\xA8"}},
        {"no UTF-8", {t, "bad\xff\xfe.\xC3(\xE0\x80\xAF.\xED\xA0\x80.\xF4\x90\x80\x80.\xE2\x82", "A", "\xC0\xAF", false, false, 5, "\x80"}},
        {"empty fields", {t, "", "", "", false, false, 0, ""}},
        {"whole second", {system_clock::time_point(std::chrono::seconds(1714564800)), "a", "A", "g", false, false, 7, ""}},
        {"before 1970", {system_clock::time_point(nanoseconds(-1500000000)), "a", "A", "g", false, false, 8, ""}},
        {"long latency", {t, "slow.example", "MX", "h", false, false, 29999.999, "https://dns.example/dns-query"}},
        {"tiny latency", {t, "fast.example", "A", "i", false, false, 0.001, ""}},
    };
    for (const auto& c : cases) {
        // Starting from a non-empty string shows that appendJson adds to its argument and does not
        // replace it.
        std::string out = "prefix";
        appendJson(out, c.q);
        EXPECT_EQ(out, "prefix" + base::dumpJson(toJson(c.q))) << c.name;
    }
}

TEST(NetworkReqJson, AbsentNullAndEmptyDiffer) {
    // Equality of optionals tells an unset field from one set to false or to an empty string,
    // which is the difference this table is about.
    const struct {
        const char* in;
        NetworkReq want;
    } cases[] = {
        {"{}", {}},
        {R"({"pf":null,"sysdns":null,"lan_if":null,"remote_dns":null})", {}},
        {R"({"remote_dns":""})", {.RemoteDNS = ""}},
        {R"({"pf":false,"lan_if":""})", {.PF = false, .LanIf = ""}},
        {R"({"pf":true,"sysdns":true,"lan_if":"en0","remote_dns":"10.0.0.2:53"})",
         {.PF = true, .SysDNS = true, .LanIf = "en0", .RemoteDNS = "10.0.0.2:53"}},
    };
    for (const auto& c : cases) {
        auto got = networkReqFromJson(base::Json::parse(c.in));
        ASSERT_TRUE(got.has_value()) << c.in;
        EXPECT_EQ(*got, c.want) << c.in;
    }
    // A value of the wrong type is refused rather than taken as absent.
    EXPECT_FALSE(networkReqFromJson(base::Json::parse(R"({"pf":"yes"})")).has_value());
    EXPECT_FALSE(networkReqFromJson(base::Json::parse("[]")).has_value());
}

TEST(NetworkReqJson, WritesNullsAndOmitsRemoteDNS) {
    EXPECT_EQ(base::dumpJson(toJson(NetworkReq{})), R"({"pf":null,"sysdns":null,"lan_if":null})");
    EXPECT_EQ(base::dumpJson(toJson(NetworkReq{.PF = false, .RemoteDNS = ""})),
              R"({"pf":false,"sysdns":null,"lan_if":null,"remote_dns":""})");
}

TEST(NetStatusJson, WritesWhole) {
    // Only the empty remote DNS is left out; flags that are false are still written.
    NetStatus s{.PFPort = 5300, .PF = true, .PFActive = false, .SysDNS = false, .RemoteDNS = ""};
    EXPECT_EQ(base::dumpJson(toJson(s)),
              R"({"pf_port":5300,"pf":true,"pf_active":false,"sysdns":false})");
}

}  // namespace
}  // namespace wardlet::model
