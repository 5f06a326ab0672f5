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

TEST(NetworkReqJson, AbsentNullAndEmptyDiffer) {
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
    EXPECT_FALSE(networkReqFromJson(base::Json::parse(R"({"pf":"yes"})")).has_value());
    EXPECT_FALSE(networkReqFromJson(base::Json::parse("[]")).has_value());
}

TEST(NetworkReqJson, WritesNullsAndOmitsRemoteDNS) {
    EXPECT_EQ(base::dumpJson(toJson(NetworkReq{})), R"({"pf":null,"sysdns":null,"lan_if":null})");
    EXPECT_EQ(base::dumpJson(toJson(NetworkReq{.PF = false, .RemoteDNS = ""})),
              R"({"pf":false,"sysdns":null,"lan_if":null,"remote_dns":""})");
}

TEST(NetStatusJson, WritesWhole) {
    NetStatus s{.PFPort = 5300, .PF = true, .PFActive = false, .SysDNS = false, .RemoteDNS = ""};
    EXPECT_EQ(base::dumpJson(toJson(s)),
              R"({"pf_port":5300,"pf":true,"pf_active":false,"sysdns":false})");
}

}  // namespace
}  // namespace wardlet::model
