/*
 * Runs a DoH server against a private ACME authority and checks how its certificates reach TLS
 * handshakes. The fixture prepares the authority, its DNS and the environment; the test itself
 * starts the server with startServer() and queries it with ask(). One port ties them together: the
 * authority validates on it and the server listens on it. The cache directory outlives each
 * server, so a second one can start from the first one's certificate.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "dns/doh_server.hpp"
#include "dns/testing/fake_query_handler.hpp"
#include "testing/curl_fetch.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/files.hpp"
#include "testing/pebble.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::dns {
namespace {
using wardlet::testing::Fetch;
using wardlet::testing::FetchRequest;

constexpr const char* kHost = "doh.test";

// A DoH server with automatic certificates for doh.test from a pebble of the
// test's own, which finds doh.test at 127.0.0.1 through a fake DNS server and
// validates on the DoH server's port.
class DoHAutocert : public ::testing::Test {
  protected:
    // The port is picked and the fake DNS set up before Pebble starts, since both are handed to
    // it. The root saved here is the one ask() trusts; CAFile goes to the environment instead.
    void SetUp() override {
        if (auto why = wardlet::testing::Pebble::Unsupported()) GTEST_SKIP() << *why;
        wardlet::testing::ResolveToLoopback(dns_);
        port_ = wardlet::testing::Pebble::FreePort();
        auto p = wardlet::testing::Pebble::Start(dir_.path(), port_, dns_.Address());
        ASSERT_TRUE(p) << p.error().message();
        pebble_ = std::move(*p);
        auto root = pebble_->IssuingRoot();
        ASSERT_TRUE(root) << root.error().message();
        wardlet::testing::writeFile(rootFile_, *root, 0644);
        ::setenv("WARDLET_ACME_DIRECTORY", pebble_->DirectoryURL().c_str(), 1);
        ::setenv("WARDLET_ACME_CA_FILE", pebble_->CAFile().c_str(), 1);
    }

    // GoogleTest also runs this after a SetUp that skipped or failed early; unsetting a variable
    // that was never set is no error.
    void TearDown() override {
        ::unsetenv("WARDLET_ACME_DIRECTORY");
        ::unsetenv("WARDLET_ACME_CA_FILE");
    }

    std::unique_ptr<DoHServer> startServer() {
        auto tls = DoHTLSConfig("ignored-cert.pem", "ignored-key.pem", kHost, cache_.string());
        EXPECT_TRUE(tls) << tls.error().message();
        auto s = StartDoH("127.0.0.1:" + std::to_string(port_), std::move(*tls),
                          std::make_unique<DoHHandler>(DoHHandlerConfig{.Inner = inner_}));
        EXPECT_TRUE(s) << s.error().message();
        return s ? std::move(*s) : nullptr;
    }

    wardlet::testing::FetchResult ask(const std::string& serverName) const {
        FetchRequest r{.url = "https://" + serverName + ":" + std::to_string(port_) +
                              "/dns-query?dns=" + kQuery,
                       .http2 = true,
                       .caFile = rootFile_};
        // Pins the name to loopback while the URL keeps it, so curl still sends it as the TLS
        // server name and checks the certificate against it.
        r.resolve = {serverName + ":" + std::to_string(port_) + ":127.0.0.1"};
        return Fetch(r);
    }

    // example.com A, id 0.
    static constexpr const char* kQuery = "AAABAAABAAAAAAAAB2V4YW1wbGUDY29tAAABAAE";

    wardlet::testing::TempDir dir_;
    std::filesystem::path cache_ = dir_ / "autocert";
    std::string rootFile_ = (dir_ / "pebble-root.pem").string();
    wardlet::testing::FakeUpstream dns_;
    test::FakeQueryHandler inner_;
    std::uint16_t port_ = 0;
    std::unique_ptr<wardlet::testing::Pebble> pebble_;
};

// The first handshake fails at once and has the certificate obtained off the
// I/O threads; the handshakes after it are served with it.
TEST_F(DoHAutocert, AHandshakeHasACertificateObtainedForTheOneName) {
    auto srv = startServer();
    ASSERT_TRUE(srv);
    const auto start = std::chrono::steady_clock::now();
    auto r = ask(kHost);
    EXPECT_NE(r.error, "") << "served before a certificate was there";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "waited for the issuance";
    for (const auto until = start + std::chrono::seconds(20); r.error != "" && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r = ask(kHost);
    }
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/dns-message");
    for (const char* file : {"acme_account+key", kHost}) {
        struct stat st {};
        ASSERT_EQ(::stat((cache_ / file).c_str(), &st), 0) << file;
        // The mask drops the file type bits: a regular file's 0100600 becomes 0600, so any group
        // or other access fails the check.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }

    EXPECT_NE(ask("other.test").error, "") << "a handshake for another name must fail";
    // TLS server names cannot carry IP addresses, so curl sends none for this URL.
    FetchRequest byIP{
        .url = "https://127.0.0.1:" + std::to_string(port_) + "/dns-query?dns=" + kQuery,
        .http2 = true,
        .caFile = rootFile_};
    EXPECT_NE(Fetch(byIP).error, "") << "a handshake without a server name must fail";

    // A new server over the same cache presents the stored certificate with
    // the authority gone.
    pebble_.reset();
    // The old server must release port_ before startServer() binds it again; the assignment alone
    // would destroy it only after the new one had started.
    srv->Shutdown();
    srv = startServer();
    ASSERT_TRUE(srv);
    // No retry here: a failed first handshake, as the fresh server gave above, fails the test.
    auto again = ask(kHost);
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(again.status, 200);
}

}  // namespace
}  // namespace wardlet::dns
