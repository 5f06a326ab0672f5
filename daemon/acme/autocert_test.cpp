#include "acme/autocert.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/http_server.hpp"
#include "testing/curl_fetch.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/files.hpp"
#include "testing/pebble.hpp"
#include "testing/stderr_capture.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::acme {
namespace {
using namespace std::chrono_literals;
using wardlet::testing::Fetch;
using wardlet::testing::FetchRequest;

constexpr const char* kHost = "renew.test";
constexpr auto kGuard = 20s;

// Pebble on loopback, and an HTTPS server with an AutocertSource on the port
// its TLS-ALPN validator dials.
class Rig {
  public:
    // Empty when it is up; otherwise why not.
    // `answerChallenges` false: the listener does not offer "acme-tls/1", so
    // every validation fails.
    std::string Start(std::chrono::hours renewBefore, std::chrono::milliseconds checkEvery,
                      const base::Clock& clock, bool answerChallenges = true) {
        wardlet::testing::ResolveToLoopback(dns_);
        const std::uint16_t port = wardlet::testing::Pebble::FreePort();
        auto pebble = wardlet::testing::Pebble::Start(dir_.path(), port, dns_.Address());
        if (!pebble) return pebble.error().message();
        pebble_ = std::move(*pebble);
        auto root = pebble_->IssuingRoot();
        if (!root) return root.error().message();
        const std::string rootFile = (dir_ / "root.pem").string();
        wardlet::testing::writeFile(rootFile, *root, 0644);

        net::HttpServer::Config c;
        c.address = "127.0.0.1:" + std::to_string(port);
        c.ioThreads = 1;  // issuance never holds it: it answers the challenge
        c.handler = [](net::Request, net::Responder w) { w.Respond(net::Response{.body = "ok"}); };
        c.tls = net::TlsConfig{
            .certificates = std::make_shared<AutocertSource>(AutocertConfig{
                .host = kHost,
                .cacheDir = (dir_ / "cache").string(),
                .directoryURL = pebble_->DirectoryURL(),
                .caFile = pebble_->CAFile(),
                .renewBefore = renewBefore,
                .checkEvery = checkEvery,
                .clock = &clock,
            }),
            .alpn = {"h2", "http/1.1"},
        };
        if (answerChallenges) c.tls->alpn.push_back(std::string(kAcmeTlsProtocol));
        srv_ = std::make_unique<net::HttpServer>(std::move(c));
        if (auto st = srv_->Start(); !st) return st.error().message();
        req_ =
            FetchRequest{.url = std::string("https://") + kHost + ":" + std::to_string(port) + "/",
                         .caFile = rootFile};
        req_.resolve = {std::string(kHost) + ":" + std::to_string(port) + ":127.0.0.1"};
        return "";
    }
    ~Rig() {
        if (srv_) srv_->Shutdown(0ms);
    }

    int Get() const { return Fetch(req_).status; }
    // The first handshakes fail at once while the certificate is obtained.
    int GetOnceIssued() const {
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        int status = Get();
        for (; status != 200 && std::chrono::steady_clock::now() < deadline; status = Get())
            std::this_thread::sleep_for(20ms);
        return status;
    }
    // The certificate and key the source keeps; empty before the first.
    std::string Cached() const { return wardlet::testing::readFile(dir_ / "cache" / kHost); }
    // True once the cached pair differs from `than`, false after the guard.
    bool Renewed(const std::string& than) const {
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        while (Cached() == than && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return Cached() != than;
    }

  private:
    wardlet::testing::FakeUpstream dns_;
    wardlet::testing::TempDir dir_;
    std::unique_ptr<wardlet::testing::Pebble> pebble_;
    std::unique_ptr<net::HttpServer> srv_;
    FetchRequest req_;
};

TEST(Autocert, RenewsOnlyWhenDue) {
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
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Rig rig;
        ASSERT_EQ(rig.Start(r.renewBefore, 1h, base::systemClock()), "");
        ASSERT_EQ(rig.GetOnceIssued(), 200);
        const std::string first = rig.Cached();
        ASSERT_FALSE(first.empty());
        // Served with the certificate in hand at once, renewed or not.
        ASSERT_EQ(rig.Get(), 200);
        if (r.renewed) {
            EXPECT_TRUE(rig.Renewed(first)) << "no renewal";
        } else {
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(rig.Cached(), first);
        }
        EXPECT_EQ(rig.Get(), 200);
    }
}

// With no handshake at all, the running source renews 30 days before the end,
// not a second earlier: the clock it is given moves, its thread follows.
TEST(Autocert, RenewalIsScheduledThirtyDaysBeforeTheEnd) {
    if (auto why = wardlet::testing::Pebble::Unsupported()) GTEST_SKIP() << *why;
    base::FakeClock clock(std::chrono::system_clock::now());
    Rig rig;
    ASSERT_EQ(rig.Start(std::chrono::hours(30 * 24), 10ms, clock), "");
    ASSERT_EQ(rig.GetOnceIssued(), 200);
    const std::string first = rig.Cached();
    auto key = net::CertifiedKey::FromPem(first, first, "cached");
    ASSERT_TRUE(key) << key.error().message();
    const auto renewAt =
        std::chrono::system_clock::from_time_t((*key)->NotAfter()) - std::chrono::hours(30 * 24);

    clock.Set(renewAt - 1min);
    std::this_thread::sleep_for(300ms);  // many looks at the clock
    EXPECT_EQ(rig.Cached(), first) << "renewed early";
    clock.Set(renewAt + 1s);
    EXPECT_TRUE(rig.Renewed(first)) << "no renewal when due";
    clock.Set(renewAt - 1min);  // the new one is not due then either
    auto renewed = net::CertifiedKey::FromPem(rig.Cached(), rig.Cached(), "renewed");
    ASSERT_TRUE(renewed) << renewed.error().message();
    EXPECT_GE((*renewed)->NotAfter(), (*key)->NotAfter()) << "a new certificate, not an older one";
}

// With every validation failing, handshakes naming the host cost the
// authority one order per back-off step, not one each: 1 minute after the
// first failure, then 2, then 4. The handshakes meanwhile fail at once.
TEST(Autocert, AFailedIssuanceBacksOffBeforeTheNextOrder) {
    if (auto why = wardlet::testing::Pebble::Unsupported()) GTEST_SKIP() << *why;
    wardlet::testing::StderrCapture log;
    const std::string failed = std::string("acme: obtain certificate for ") + kHost + ": ";
    base::FakeClock clock(std::chrono::system_clock::now());
    Rig rig;
    ASSERT_EQ(rig.Start(std::chrono::hours(30 * 24), 10ms, clock, false), "");
    const auto orders = [&] { return log.Count(failed); };
    const auto ordersReach = [&](int n) {
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        while (orders() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return orders() == n;
    };
    // Handshakes meanwhile; each fails at once and none orders again.
    const auto handshakes = [&] {
        for (int i = 0; i < 6; ++i) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_NE(rig.Get(), 200);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a handshake waited for an issuance";
        }
    };

    handshakes();
    ASSERT_TRUE(ordersReach(1)) << log.Text();
    struct Step {
        std::chrono::seconds wait;
        const char* next;  // the wait the failure then announces
    };
    const Step steps[] = {{60s, "(next try in 1m0s)"}, {120s, "(next try in 2m0s)"}, {240s, "(next try in 4m0s)"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(steps[i].next);
        EXPECT_EQ(log.Count(steps[i].next), 1) << log.Text();
        handshakes();
        clock.Advance(steps[i].wait - 1s);
        handshakes();
        std::this_thread::sleep_for(200ms);  // many looks at the clock
        EXPECT_EQ(orders(), i + 1) << "ordered before the wait was over";
        clock.Advance(1s);
        EXPECT_TRUE(ordersReach(i + 2)) << log.Text();
    }
}

}  // namespace
}  // namespace wardlet::acme
