#include "wardletd/outbound.hpp"

#include <gtest/gtest.h>

namespace wardlet::wardletd {
namespace {

TEST(Outbound, LocalHostsGoToMulticastAndTheRestToTheOwnResolver) {
    std::vector<std::string> asked;
    OutboundLookups lookups{
        .mdns =
            [&](std::string_view host) {
                asked.push_back("mdns " + std::string(host));
                return host.starts_with("silent") ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"192.168.1.20", "fe80::1"};
            },
        .own =
            [&](std::string_view host) -> Result<std::vector<std::string>> {
                asked.push_back("own " + std::string(host));
                if (host == "missing.example") return fail("lookup missing.example: no such host");
                return std::vector<std::string>{"192.0.2.7"};
            },
    };
    struct Row {
        const char* name;
        const char* host;
        const char* asked;  // which lookup, with the host as it went out
        std::vector<std::string> addrs;
        bool fails = false;
    };
    const Row rows[] = {
        {"a .local host", "nas.local", "mdns nas.local", {"192.168.1.20", "fe80::1"}},
        {"a trailing dot, kept as written", "nas.local.", "mdns nas.local.", {"192.168.1.20", "fe80::1"}},
        {"capitals", "NAS.LOCAL", "mdns NAS.LOCAL", {"192.168.1.20", "fe80::1"}},
        {"nobody answers: the system's resolution", "silent.local", "mdns silent.local", {}},
        {"any other name", "lists.example", "own lists.example", {"192.0.2.7"}},
        {"a name that only ends like it", "notlocal", "own notlocal", {"192.0.2.7"}},
        {"a failed lookup fails", "missing.example", "own missing.example", {}, true},
    };
    for (const auto& r : rows) {
        asked.clear();
        auto got = outboundAddresses(lookups, r.host);
        ASSERT_EQ(asked.size(), 1u) << r.name;
        EXPECT_EQ(asked[0], r.asked) << r.name;
        ASSERT_EQ(got.has_value(), !r.fails) << r.name;
        if (got) {
            EXPECT_EQ(*got, r.addrs) << r.name;
        }
    }
}

}  // namespace
}  // namespace wardlet::wardletd
