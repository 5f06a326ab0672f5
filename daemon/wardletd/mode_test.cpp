#include "wardletd/mode.hpp"

#include <gtest/gtest.h>

namespace wardlet::wardletd {
namespace {

TEST(IsLoopback, Table) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},  {"127.0.0.1", true},        {"127.255.255.254", true},
        {"::1", true},        {"::ffff:127.0.0.1", true}, {"localhost.", false},
        {"LOCALHOST", false}, {"[::1]", false},           {"::1%lo", false},
        {"", false},          {"128.0.0.1", false},       {"0.0.0.0", false},
        {"::", false},        {"192.168.1.10", false},    {"myhost", false},
        {"::2", false},
    };
    for (const auto& [host, want] : cases) EXPECT_EQ(isLoopback(host), want) << host;
}

TEST(ResolveMode, Table) {
    struct Case {
        const char* mode;
        const char* http;
        bool advertise;
        const char* lanIf;
        const char* want;  // or the error text
        bool error = false;
    };
    const Case cases[] = {
        {"auto", "127.0.0.1:8553", false, "", "standalone"},
        {"", "127.0.0.1:8553", false, "", "standalone"},
        {"  ", "127.0.0.1:8553", false, "", "standalone"},
        {" AUTO ", "127.0.0.1:8553", false, "", "standalone"},
        {" Server ", "127.0.0.1:8553", false, "", "server"},
        {"STANDALONE", "0.0.0.0:8553", true, "en0", "standalone"},
        {"auto", "0.0.0.0:8553", false, "", "server"},
        {"auto", ":8553", false, "", "server"},
        {"auto", "myhost:8553", false, "", "server"},
        {"auto", "LOCALHOST:8553", false, "", "server"},
        {"auto", "localhost:8553", false, "", "standalone"},
        {"auto", "[::1]:8553", false, "", "standalone"},
        {"auto", "127.0.0.5:80", false, "", "standalone"},
        {"auto", "127.0.0.1", false, "", "standalone"},  // no port: the whole text is the host
        {"auto", "::1", false, "", "standalone"},
        {"auto", "garbage", false, "", "server"},
        {"auto", "127.0.0.1:8553", true, "", "server"},
        {"auto", "127.0.0.1:8553", false, " en0 ", "server"},
        {"auto", "127.0.0.1:8553", false, "  ", "standalone"},
        {"relay", "127.0.0.1:8553", false, "",
         "invalid -mode \"relay\": must be auto, standalone, or server", true},
        {" relay ", "127.0.0.1:8553", false, "",
         "invalid -mode \" relay \": must be auto, standalone, or server", true},
    };
    for (const auto& c : cases) {
        auto got = resolveMode(c.mode, c.http, c.advertise, c.lanIf);
        SCOPED_TRACE(std::string("mode '") + c.mode + "' http " + c.http);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), c.want);
        } else {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, c.want);
        }
    }
}

}  // namespace
}  // namespace wardlet::wardletd
