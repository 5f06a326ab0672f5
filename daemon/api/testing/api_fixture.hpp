#pragma once

// A control API over a real store in a temporary directory, with an empty
// rule set, no DNS engine and the network layer of a system without the macOS
// tools (refusing changes) unless another is given; requests
// are served in-process through an answer slot. The threat engine and the AI
// analyst (its provider settings in the same store) are there when asked for.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/analyst.hpp"
#include "api/dashboard.hpp"
#include "api/network.hpp"
#include "api/server.hpp"
#include "blocklist/manager.hpp"
#include "blocklist/matcher.hpp"
#include "blocklist/testing/fake_gravity_store.hpp"
#include "blocklist/testing/fake_policy_store.hpp"
#include "dns/cache.hpp"
#include "intel/engine.hpp"
#include "net/answer_slot.hpp"
#include "store/store.hpp"
#include "testing/temp_dir.hpp"

namespace wardlet::api::testing {

inline constexpr const char* kAdminToken = "admin-token-0123456789";
inline constexpr const char* kSyncToken = "sync-token-0123456789";

struct Options {
    std::string token = kAdminToken;
    std::string syncToken = kSyncToken;
    std::string enrollMode = "auto";
    std::string mode = "server";
    bool intel = false;  // a threat engine (not started)
    bool ai = false;     // an AI analyst
    sysdns::Integration* system = nullptr;  // none: a system without the tools
    bool servesLoopback = true;              // DNS answered on 127.0.0.1 at the pf port
};

class ApiFixture {
public:
    explicit ApiFixture(Options o = {})
        : store_(openStore(dir_)),
          policy_(clock),
          matcher(&gravity_, clock),
          manager({.store = policy_, .gravity = gravity_, .matcher = matcher, .dir = dir_.path() / "lists", .clock = &clock}),
          cache(std::chrono::seconds(0), clock),
          network({.System = o.system ? *o.system : unsupported,
                   .ServesLoopback = [serves = o.servesLoopback](int) { return serves; },
                   .Clock = clock}),
          engine(o.intel ? std::make_unique<intel::Engine>(intel::Engine::Deps{.store = store_.get(), .clock = &clock})
                         : nullptr),
          analyst(o.ai ? std::make_unique<ai::Analyst>(ai::Analyst::Deps{.Store = store_.get(), .Clock = &clock})
                       : nullptr),
          server(ServerConfig{.Store = *store_,
                              .Matcher = matcher,
                              .Mgr = manager,
                              .Cache = cache,
                              .Hub = hub,
                              .Network = network,
                              .UI = DashboardFiles(),
                              .Intel = engine.get(),
                              .AI = analyst.get(),
                              .DefaultUpstreams = {"1.1.1.1:53"},
                              .Token = o.token,
                              .SyncToken = o.syncToken,
                              .Name = "test",
                              .ID = "0123456789abcdef",
                              .EnrollMode = o.enrollMode,
                              .Mode = o.mode,
                              .DataDir = dir_.path(),
                              .Clock = clock}) {}

    store::Store& Store() { return *store_; }
    const std::filesystem::path& DataDir() const { return dir_.path(); }

    struct Sent {
        std::string method;
        std::string target;  // path and query as sent
        std::string body;
        std::string auth;    // the Authorization header; empty: none
        std::string host = "127.0.0.1:8553";
        std::string origin;
        std::string peer = "127.0.0.1";
        std::vector<std::pair<std::string, std::string>> headers;  // more of them
    };

    static net::Request request(const Sent& s) {
        net::Request req;
        req.method = s.method;
        auto q = s.target.find('?');
        req.path = s.target.substr(0, q);
        if (q != std::string::npos) req.query = s.target.substr(q + 1);
        req.body = s.body;
        if (!s.host.empty()) req.headers.Add("Host", s.host);
        if (!s.auth.empty()) req.headers.Add("Authorization", s.auth);
        if (!s.origin.empty()) req.headers.Add("Origin", s.origin);
        for (const auto& [name, value] : s.headers) req.headers.Add(name, value);
        if (!s.body.empty()) req.headers.Add("Content-Length", std::to_string(s.body.size()));
        req.peerAddress = boost::asio::ip::make_address(s.peer);
        return req;
    }

    net::Response Serve(const Sent& s) { return ServeAnswer(s).head; }

    // The whole answer: for a stream, its channel, which the test then reads
    // as the connection would (or does not).
    net::Answer ServeAnswer(const Sent& s) {
        // Some routes answer later from another thread: wait for it.
        auto slot = std::make_shared<net::AnswerSlot>();
        std::mutex mu;
        std::condition_variable cv;
        bool woken = false;
        slot->SetWake([&] {
            std::lock_guard lock(mu);
            woken = true;
            cv.notify_all();
        });
        server.Serve(request(s), net::Responder(slot));
        std::optional<net::Answer> answer;
        while (!answer) {  // a handler asking whether its caller is there wakes it too
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return woken; });
            woken = false;
            lock.unlock();
            answer = slot->Take();
        }
        slot->SetWake(nullptr);
        return std::move(*answer);
    }
    net::Response Admin(std::string method, std::string target, std::string body = "") {
        return Serve({.method = std::move(method), .target = std::move(target), .body = std::move(body),
                      .auth = std::string("Bearer ") + kAdminToken});
    }

    base::FakeClock clock;

private:
    static std::unique_ptr<store::Store> openStore(const wardlet::testing::TempDir& dir) {
        auto s = store::Store::Open(dir.path(), base::systemClock());
        return s ? std::move(*s) : nullptr;
    }

    wardlet::testing::TempDir dir_;
    std::unique_ptr<store::Store> store_;
    blocklist::FakePolicyStore policy_;
    blocklist::FakeGravityStore gravity_;

public:
    blocklist::Matcher matcher;
    blocklist::Manager manager;
    dns::Cache cache;
    Hub hub{clock};
    sysdns::UnsupportedIntegration unsupported;
    SystemNetwork network;
    std::unique_ptr<intel::Engine> engine;
    std::unique_ptr<ai::Analyst> analyst;
    Server server;
};

}  // namespace wardlet::api::testing
