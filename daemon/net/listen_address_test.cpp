/*
 * Runs ResolveListenAddress over a table of inputs and compares each result, written as address,
 * space and port, with the expected text, or expects failure where that text is empty.
 */
#include "net/listen_address.hpp"

#include <gtest/gtest.h>

namespace wardlet::net {
namespace {

struct AddressCase {
    // Becomes the suffix of the test's name, so it must be unique and a valid identifier part.
    const char* name;
    const char* address;
    const char* endpoint;  // "" when it must fail
};

class ListenAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ListenAddress, Resolves) {
    const auto& tc = GetParam();
    auto ep = ResolveListenAddress(tc.address);
    if (std::string_view(tc.endpoint).empty()) {
        // The streamed message is evaluated only when the expectation fails, which is when ep
        // holds an endpoint to read.
        EXPECT_FALSE(ep) << ep->address().to_string();
        return;
    }
    // ASSERT leaves the test on failure, so the lines below never read an absent endpoint.
    ASSERT_TRUE(ep) << ep.error().message();
    std::string got = ep->address().to_string() + " " + std::to_string(ep->port());
    EXPECT_EQ(got, tc.endpoint);
}

// The localhost case relies on the machine's resolver giving 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(Cases, ListenAddress,
                         ::testing::Values(AddressCase{"EmptyHostIsEveryAddress", ":8553", ":: 8553"},
                                           AddressCase{"Loopback", "127.0.0.1:0", "127.0.0.1 0"},
                                           AddressCase{"IPv6", "[::1]:80", "::1 80"},
                                           AddressCase{"MappedIsIPv4", "[::ffff:127.0.0.1]:80", "127.0.0.1 80"},
                                           AddressCase{"NamePrefersIPv4", "localhost:1", "127.0.0.1 1"},
                                           AddressCase{"EmptyPortIsAny", "127.0.0.1:", "127.0.0.1 0"},
                                           AddressCase{"MissingPort", "127.0.0.1", ""},
                                           AddressCase{"PortTooLarge", "127.0.0.1:65536", ""},
                                           AddressCase{"PortNotNumber", "127.0.0.1:http", ""}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace wardlet::net
