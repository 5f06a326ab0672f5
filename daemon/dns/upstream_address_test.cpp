/*
 * Checks the address normalisers against tables of inputs and exact results, error texts included,
 * so rewording a message fails here. Both tables share one row type and run each row under its
 * name, which a failure then shows. Remote targets use a stub resolver passed as an argument, so
 * the outcome does not depend on the machine's own name service. The last test covers the URL
 * parser and serialiser that the DoH branches rely on.
 */
#include "dns/upstream_address.hpp"

#include <gtest/gtest.h>

#include "base/http_url.hpp"

namespace wardlet::dns {
namespace {

// ok selects what want is compared with: the returned text when true, the error message when
// false.
struct Row {
    const char* name;
    const char* in;
    const char* want;  // canonical form, or the exact error text
    bool ok;
};

// The rows reach each return of NormalizeUpstream, so a new branch there needs a row here.
// Loopback is accepted in this table, unlike in the one for remote targets.
TEST(NormalizeUpstream, Table) {
    const Row rows[] = {
        {"bare v4", "192.0.2.7", "192.0.2.7:53", true},
        {"v4 with blanks around", "  192.0.2.7:5353\t", "192.0.2.7:5353", true},
        {"bare v6", "2001:db8::5", "[2001:db8::5]:53", true},
        {"bracketed v6", "[2001:db8::5]", "[2001:db8::5]:53", true},
        {"v6 with port, long form", "[2001:0db8:0:0::5]:853", "[2001:db8::5]:853", true},
        {"v4-mapped is written as v4", "[::ffff:192.0.2.9]:53", "192.0.2.9:53", true},
        {"leading zero port", "192.0.2.7:053", "192.0.2.7:53", true},
        {"loopback allowed", "127.0.0.1:5300", "127.0.0.1:5300", true},
        {"doh", "https://dns.example/dns-query", "https://dns.example/dns-query", true},
        {"plain http doh", "http://192.0.2.1:8080/q?x=1", "http://192.0.2.1:8080/q?x=1", true},
        {"empty", "   ", "upstream address cannot be empty", false},
        {"inner blank", "192.0.2.7 :53", "invalid upstream \"192.0.2.7 :53\": must not contain whitespace", false},
        {"doh without host", "https:///dns-query", "invalid DoH upstream \"https:///dns-query\"", false},
        {"doh bad port", "https://h:x/", "invalid DoH upstream \"https://h:x/\"", false},
        {"capital scheme", "HTTPS://dns.example/",
         "invalid upstream \"HTTPS://dns.example/\": unsupported scheme (use https:// for DoH or IP:port)", false},
        {"other scheme", "tls://192.0.2.1",
         "invalid upstream \"tls://192.0.2.1\": unsupported scheme (use https:// for DoH or IP:port)", false},
        {"host name without port", "dns.example",
         "invalid upstream \"dns.example\": expected IP, IP:port, or https:// DoH URL", false},
        {"host name with port", "dns.example:53",
         "invalid upstream \"dns.example:53\": host must be an IP address (or use an https:// DoH URL)", false},
        {"zone refused", "[fe80::1%eth0]:53",
         "invalid upstream \"[fe80::1%eth0]:53\": host must be an IP address (or use an https:// DoH URL)", false},
        {"port zero", "192.0.2.7:0", "invalid upstream \"192.0.2.7:0\": port must be between 1 and 65535", false},
        {"port too big", "192.0.2.7:65536",
         "invalid upstream \"192.0.2.7:65536\": port must be between 1 and 65535", false},
        {"port not a number", "192.0.2.7:dns",
         "invalid upstream \"192.0.2.7:dns\": port must be between 1 and 65535", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = NormalizeUpstream(r.in);
        // An ASSERT, because the lines below read either the value or the error and need the right
        // one to be present. It leaves the whole test, so later rows do not run after a wrong
        // outcome.
        ASSERT_EQ(got.has_value(), r.ok) << (got ? *got : got.error().message());
        if (r.ok)
            EXPECT_EQ(*got, r.want);
        else
            EXPECT_EQ(got.error().message(), r.want);
    }
}

TEST(NormalizeUpstreams, OrderDuplicatesAndFirstError) {
    auto ok = NormalizeUpstreams({"9.9.9.9", "https://d.example/q", "[2001:db8::1]:53"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (std::vector<std::string>{"9.9.9.9:53", "https://d.example/q", "[2001:db8::1]:53"}));

    auto dup = NormalizeUpstreams({"192.0.2.7", "192.0.2.7:53"});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message(), "duplicate upstream \"192.0.2.7:53\"");

    // The second and third entries are both bad; the message proves that the walk stopped at the
    // empty one and never reported "nope".
    auto bad = NormalizeUpstreams({"192.0.2.7", "", "nope"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "upstream address cannot be empty");

    // No entries is a valid list, not an error.
    auto empty = NormalizeUpstreams({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Prefixes are compared byte by byte, so a capital scheme is no DoH address; NormalizeUpstream
// then reports it as unsupported.
TEST(IsDoHUpstream, Prefixes) {
    EXPECT_TRUE(IsDoHUpstream("https://x/"));
    EXPECT_TRUE(IsDoHUpstream("http://x/"));
    EXPECT_FALSE(IsDoHUpstream("HTTPS://x/"));
    EXPECT_FALSE(IsDoHUpstream("192.0.2.1:53"));
}

// Dereferences the parse result without a check, so pass only literals that parse.
base::IPAddr ip(const char* s) { return *base::parseIP(s); }

TEST(NormalizeRemoteDNS, Table) {
    // The order in each list matters: dual.example puts IPv6 first to show that IPv4 is preferred,
    // and v6.example puts ::1 first to show that loopback is skipped. lo.example has nothing else
    // to pick, and other names fail. The return type is spelled out because the branches return a
    // vector and an error, from which no common type can be deduced.
    auto resolver = [](const std::string& host) -> Result<std::vector<base::IPAddr>> {
        if (host == "dual.example") return std::vector{ip("2001:db8::7"), ip("192.0.2.44")};
        if (host == "v6.example") return std::vector{ip("::1"), ip("2001:db8::8")};
        if (host == "lo.example") return std::vector{ip("127.0.0.53"), ip("::1")};
        return fail("no such host");
    };
    const Row rows[] = {
        {"blank is off", "  ", "", true},
        {"ip", "192.0.2.1", "192.0.2.1:53", true},
        {"doh", "https://dns.example/dns-query", "https://dns.example/dns-query", true},
        {"name prefers v4", "dual.example", "192.0.2.44:53", true},
        {"name with port", "dual.example:5353", "192.0.2.44:5353", true},
        {"v6 only skips loopback", "v6.example", "[2001:db8::8]:53", true},
        {"inner blank", "a b", "invalid remote_dns \"a b\": must not contain whitespace", false},
        {"loopback ip", "127.0.0.1", "invalid remote_dns \"127.0.0.1\": loopback address is not allowed", false},
        {"loopback v6", "[::1]:53", "invalid remote_dns \"[::1]:53\": loopback address is not allowed", false},
        {"localhost", "LocalHost", "invalid remote_dns \"LocalHost\": loopback address is not allowed", false},
        {"localhost with port", "localhost:53",
         "invalid remote_dns \"localhost:53\": loopback address is not allowed", false},
        {"doh on loopback", "https://127.0.0.1/dns-query",
         "invalid remote_dns \"https://127.0.0.1/dns-query\": loopback address is not allowed", false},
        {"doh on localhost", "https://LOCALHOST:8443/q",
         "invalid remote_dns \"https://LOCALHOST:8443/q\": loopback address is not allowed", false},
        {"doh on [::1]", "https://[::1]/q", "invalid remote_dns \"https://[::1]/q\": loopback address is not allowed",
         false},
        {"bad doh", "https://", "invalid remote_dns DoH URL \"https://\"", false},
        {"bad split", "a:b:c", "invalid remote_dns \"a:b:c\": expected IP:port or host:port", false},
        {"bad port", "dual.example:0", "invalid remote_dns \"dual.example:0\": port must be between 1 and 65535",
         false},
        {"unresolvable", "nx.example", "invalid remote_dns \"nx.example\": could not resolve host \"nx.example\"",
         false},
        {"only loopback", "lo.example", "invalid remote_dns \"lo.example\": host resolved only to loopback", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = NormalizeRemoteDNS(r.in, resolver);
        ASSERT_EQ(got.has_value(), r.ok) << (got ? *got : got.error().message());
        if (r.ok)
            EXPECT_EQ(*got, r.want);
        else
            EXPECT_EQ(got.error().message(), r.want);
    }
}

// Compares the parts and not the text, so Serialise may spell a URL differently from its input as
// long as it parses back to the same parts.
TEST(HTTPURL, SerialisedTextParsesToSameParts) {
    // Between them these have user info, explicit and absent ports, an IPv6 host, no path at all,
    // and a query straight after the host.
    const char* urls[] = {"https://u:p@dns.example:8443/dns-query?ct#f", "http://[2001:db8::1]:80/x",
                          "https://dns.example", "https://h?x=%41"};
    for (const char* s : urls) {
        SCOPED_TRACE(s);
        auto u = base::parseHTTPURL(s);
        ASSERT_TRUE(u);
        auto again = base::parseHTTPURL(u->Serialise());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->scheme, u->scheme);
        EXPECT_EQ(again->host, u->host);
        EXPECT_EQ(again->port, u->port);
        EXPECT_EQ(again->rest, u->rest);
    }
    // Refused are a percent sign without two hex digits, a bracketed host that is no IPv6 address,
    // and a character not allowed in a host.
    EXPECT_FALSE(base::parseHTTPURL("https://h/%zz"));
    EXPECT_FALSE(base::parseHTTPURL("https://[nope]/"));
    EXPECT_FALSE(base::parseHTTPURL("https://h<x/"));
}

}  // namespace
}  // namespace wardlet::dns
