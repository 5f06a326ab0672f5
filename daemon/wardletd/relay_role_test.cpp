// wardletd -relay end to end: its files, its control API behind the token,
// and an orderly stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "base/strings.hpp"
#include "platform/testing/fake_mac_tools.hpp"
#include "testing/daemon_process.hpp"
#include "testing/files.hpp"
#include "testing/free_port.hpp"
#include "testing/raw_http.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::wardletd {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(RelayRole, ServesItsControlAPIBehindTheTokenAndStops) {
    testing::TempDir tmp, root;
    platform::fake::Install(root.path(), WARDLET_FAKE_MAC_TOOL, platform::fake::TypicalMac());
    const auto port = testing::freePort();
    const std::string control = "127.0.0.1:" + std::to_string(port);
    testing::DaemonProcess d(WARDLETD_BINARY,
                             {"-relay", "-data", (tmp / "data").string(), "-config", (tmp / "config.json").string(),
                              "-relay-control", control, "-relay-dns", "127.0.0.1:" + std::to_string(testing::freePort())},
                             {"WARDLET_SYSTEM_ROOT=" + root.path().string()});
    ASSERT_TRUE(d.WaitForLine("relay: control API on http://" + control, 30s)) << d.Log();
    EXPECT_EQ(testing::readFile(tmp / "data/relay.info"), R"({"control":")" + control + R"("})");
    EXPECT_EQ(testing::modeOf(tmp / "data/relay.token"), 0640u);
    std::string token(base::trim(testing::readFile(tmp / "data/relay.token")));
    ASSERT_EQ(token.size(), 32u);

    auto get = [&](const std::string& auth) {
        testing::RawHttpConn c(port);
        c.send("GET /relay/status HTTP/1.1\r\nHost: " + control + "\r\n" + auth + "Connection: close\r\n\r\n");
        return c.read();
    };
    auto denied = get("");
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 401);
    auto ok = get("Authorization: Bearer " + token + "\r\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_THAT(ok->body, HasSubstr(R"("listening":false)"));

    d.Signal(SIGTERM);
    EXPECT_EQ(d.Wait(30s), 0) << d.Log();
}

}  // namespace
}  // namespace wardlet::wardletd
