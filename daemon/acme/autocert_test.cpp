#include "acme/autocert.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/http_server.hpp"
#include "testing/curl_fetch.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/files.hpp"
#include "testing/pebble.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::acme {
namespace {
using namespace std::chrono_literals;
using wardlet::testing::Fetch;
using wardlet::testing::FetchRequest;

constexpr const char* kHost = "renew.test";
constexpr auto kGuard = 20s;

TEST(Autocert, RenewsInTheBackgroundOnlyWhenDue) {
    if (auto why = wardlet::testing::Pebble::Unsupported()) GTEST_SKIP() << *why;
    struct Row {
        const char* name;
        std::chrono::hours renewBefore;
        bool renewed;
    };
    // Pebble's certificates last years: 30 days before the end is far away,
    // a century before it is now.
    const Row rows[] = {
        {"not yet due", std::chrono::hours(30 * 24), false},
        {"due", std::chrono::hours(100 * 365 * 24), true},
    };
    wardlet::testing::FakeUpstream dns;
    wardlet::testing::ResolveToLoopback(dns);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        wardlet::testing::TempDir dir;
        const std::uint16_t port = wardlet::testing::Pebble::FreePort();
        auto pebble = wardlet::testing::Pebble::Start(dir.path(), port, dns.Address());
        ASSERT_TRUE(pebble) << pebble.error().message();
        auto root = (*pebble)->IssuingRoot();
        ASSERT_TRUE(root) << root.error().message();
        const std::string rootFile = (dir / "root.pem").string();
        wardlet::testing::writeFile(rootFile, *root, 0644);

        net::HttpServer::Config c;
        c.address = "127.0.0.1:" + std::to_string(port);
        c.ioThreads = 2;  // one waits for the issuance, the other answers the challenge
        c.handler = [](net::Request, net::Responder w) { w.Respond(net::Response{.body = "ok"}); };
        c.tls = net::TlsConfig{
            .certificates = std::make_shared<AutocertSource>(AutocertConfig{
                .host = kHost,
                .cacheDir = (dir / "cache").string(),
                .directoryURL = (*pebble)->DirectoryURL(),
                .caFile = (*pebble)->CAFile(),
                .renewBefore = r.renewBefore,
            }),
            .alpn = {"h2", "http/1.1", std::string(kAcmeTlsProtocol)},
        };
        net::HttpServer srv(std::move(c));
        ASSERT_TRUE(srv.Start());
        FetchRequest req{.url = std::string("https://") + kHost + ":" + std::to_string(port) + "/",
                         .caFile = rootFile};
        req.resolve = {std::string(kHost) + ":" + std::to_string(port) + ":127.0.0.1"};

        ASSERT_EQ(Fetch(req).status, 200);
        const auto cacheFile = dir / "cache" / kHost;
        const std::string first = wardlet::testing::readFile(cacheFile);
        ASSERT_FALSE(first.empty());

        // The next handshake is served with the certificate in hand at once.
        ASSERT_EQ(Fetch(req).status, 200);
        if (r.renewed) {
            // The renewal talks to the authority on a thread of its own.
            const auto deadline = std::chrono::steady_clock::now() + kGuard;
            while (wardlet::testing::readFile(cacheFile) == first &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(50ms);
            EXPECT_NE(wardlet::testing::readFile(cacheFile), first) << "no renewal";
        }
        EXPECT_EQ(Fetch(req).status, 200);
        srv.Shutdown(0ms);
        if (!r.renewed) {
            EXPECT_EQ(wardlet::testing::readFile(cacheFile), first);
        }
    }
}

}  // namespace
}  // namespace wardlet::acme
