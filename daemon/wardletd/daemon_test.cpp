// The built daemon end to end: a list served on loopback, a scripted fake
// upstream, DNS queries over UDP, the query log read back after a stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/thread_role.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "testing/daemon_process.hpp"
#include "testing/fake_download_server.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/free_port.hpp"
#include "testing/raw_http.hpp"
#include "testing/temp_dir.hpp"
#include "testing/thread_sched.hpp"

namespace wardlet::wardletd {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// One UDP exchange with the daemon; the reply, or none after the time-out.
std::optional<testing::Bytes> ask(std::uint16_t port, std::string_view name, std::uint16_t id,
                                  std::chrono::milliseconds timeout = 2s, std::uint32_t from = INADDR_LOOPBACK) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    src.sin_addr.s_addr = htonl(from);
    ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    auto q = testing::makeQuery(name, 1, id);
    ::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    testing::Bytes buf(4096);
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// The last four bytes of a one-A-record answer, as dotted text.
std::string answerAddress(const testing::Bytes& reply) {
    if (reply.size() < 4) return "";
    auto* p = reply.data() + reply.size() - 4;
    return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." +
           std::to_string(p[3]);
}

class Daemon : public ::testing::Test {
protected:
    void SetUp() override {
        lists.route("/ads.txt", {.body = "0.0.0.0 ads.example.net\n0.0.0.0 tracker.example.net\n"});
        upstream.SetScript([](const testing::Ask& a) {
            // Only names the tests ask; anything else is refused, so nothing
            // the daemon looks up by itself can lead it off this machine.
            if (a.qname.ends_with("example.org")) return std::vector<testing::Send>{{testing::makeReply(a)}};
            return std::vector<testing::Send>{{testing::makeReply(a, {.rcode = 5, .a = {}})}};
        });
        auto st = store::Store::Open(data());
        ASSERT_TRUE(st) << st.error().message();
        auto all = (*st)->Lists();
        ASSERT_TRUE(all);
        for (const auto& l : *all) ASSERT_TRUE((*st)->DeleteList(l.ID));
        ASSERT_TRUE((*st)->AddList(lists.url("/ads.txt")));
        ASSERT_TRUE((*st)->Close());
        dnsPort = testing::freePort();
        apiPort = testing::freePort();
    }

    std::filesystem::path data() const { return tmp / "data"; }

    // An empty system root: no resolv.conf, so the daemon knows no system
    // resolver and nothing it looks up can leave this machine.
    std::vector<std::string> env() const {
        std::filesystem::create_directories(tmp / "root");
        return {"WARDLET_SYSTEM_ROOT=" + (tmp / "root").string()};
    }

    std::vector<std::string> args(std::vector<std::string> extra = {}) const {
        std::vector<std::string> a = {"-data",     data().string(),
                                      "-config",   (tmp / "config.json").string(),
                                      "-dns",      "127.0.0.1:" + std::to_string(dnsPort),
                                      "-http",     "127.0.0.1:" + std::to_string(apiPort),
                                      "-upstream", upstream.Address(),
                                      "-category-catalog-url=",
                                      "-pf=false", "-sysdns=false"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    std::unique_ptr<testing::DaemonProcess> start(std::vector<std::string> extra = {}) {
        return std::make_unique<testing::DaemonProcess>(WARDLETD_BINARY, args(std::move(extra)), env());
    }

    // The API listens last of all, just after its "dashboard on" line.
    void waitForAPI() const {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            testing::RawHttpConn probe(apiPort);
            if (probe.send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") && probe.read()) return;
            std::this_thread::sleep_for(10ms);
        }
    }

    // Polls the running daemon's database, read-only, until the count query
    // gives at least one.
    bool waitForRow(const std::string& countSQL, std::chrono::milliseconds timeout = 30s) const {
        // Generous: under a loaded sanitizer build the engine's thread can lag by seconds.
        for (auto until = std::chrono::steady_clock::now() + timeout;;) {
            if (firstOf(countSQL) > 0) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(20ms);
        }
    }

    // The first column of the query's first row, read once; 0 when none.
    std::int64_t firstOf(const std::string& sql) const {
        auto db = store::sqlite::Db::Open((data() / "wardlet.db").string(), SQLITE_OPEN_READONLY);
        if (!db) return 0;
        auto st = db->Prepare(sql);
        if (!st) return 0;
        auto row = st->Step();
        return row && *row ? st->Int(0) : 0;
    }

    store::QueryPage logged() {
        auto st = store::Store::Open(data());
        EXPECT_TRUE(st);
        auto page = (*st)->Page(false, {}, "", std::nullopt, 10000, 0);
        EXPECT_TRUE(page) << page.error().message();
        (void)(*st)->Close();
        return page ? *page : store::QueryPage{};
    }

    // The API token the daemon keeps in its data directory.
    std::string token() const {
        std::ifstream in(data() / "api-token");
        std::string t;
        in >> t;
        return t;
    }

    // One request to the API; the response, or none when the connection failed.
    std::optional<testing::RawHttpResponse> http(const std::string& method, const std::string& target,
                                                 const std::string& body = "", bool withToken = true) const {
        testing::RawHttpConn c(apiPort);
        std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (withToken) req += "Authorization: Bearer " + token() + "\r\n";
        if (!body.empty()) req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        req += "\r\n" + body;
        if (!c.send(req)) return std::nullopt;
        return c.read();
    }

    testing::TempDir tmp;
    testing::FakeDownloadServer lists;
    testing::FakeUpstream upstream;
    std::uint16_t dnsPort = 0;
    std::uint16_t apiPort = 0;
};

TEST_F(Daemon, BlocksListedNamesForwardsTheRestAndLogsBoth) {
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(rules ready: 2 gravity domains)", 30s)) << d->Log();
    EXPECT_THAT(d->Log(), HasSubstr("fallback system resolvers [])"));

    auto blocked = ask(dnsPort, "ads.example.net", 0x1111);
    ASSERT_TRUE(blocked) << d->Log();
    EXPECT_EQ(answerAddress(*blocked), "0.0.0.0");
    auto allowed = ask(dnsPort, "www.example.org", 0x2222);
    ASSERT_TRUE(allowed) << d->Log();
    EXPECT_EQ(answerAddress(*allowed), "192.0.2.1");
    EXPECT_EQ((*allowed)[0], 0x22);
    EXPECT_EQ((*allowed)[1], 0x22);

    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(15s), 0) << d->Log();
    EXPECT_THAT(d->Log(), HasSubstr("shutting down"));

    auto page = logged();
    ASSERT_EQ(page.Rows.size(), 2u);
    EXPECT_EQ(page.Rows[1].Domain, "ads.example.net");
    EXPECT_TRUE(page.Rows[1].Blocked);
    EXPECT_EQ(page.Rows[0].Domain, "www.example.org");
    EXPECT_FALSE(page.Rows[0].Blocked);
    EXPECT_EQ(page.Rows[0].Upstream, upstream.Address());
}

TEST_F(Daemon, AnswersHealthReadinessAndTheDashboard) {
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(dashboard on http://127\.0\.0\.1:\d+ \(mode=standalone\))", 30s)) << d->Log();
    struct Row {
        const char* path;
        int status;
        const char* body;
    };
    const Row rows[] = {
        {"/healthz", 200, R"("ok":true)"},
        {"/readyz", 200, R"("ok":true)"},
        {"/", 200, "Wardlet"},
        {"/api/no-such-route", 401, "unauthorized"},
    };
    waitForAPI();
    for (const auto& r : rows) {
        testing::RawHttpConn c(apiPort);
        ASSERT_TRUE(c.send(std::string("GET ") + r.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        auto got = c.read();
        ASSERT_TRUE(got) << r.path << "\n" << d->Log();
        EXPECT_EQ(got->status, r.status) << r.path;
        EXPECT_THAT(got->body, HasSubstr(r.body)) << r.path;
    }
    // A loopback API has a token too, kept where the log says.
    EXPECT_THAT(d->Log(), HasSubstr("API token stored in " + (data() / "api-token").string()));
    EXPECT_EQ(std::filesystem::status(data() / "api-token").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
    auto known = http("GET", "/api/no-such-route");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->status, 404);
    EXPECT_EQ(known->body, "not found\n");
    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(15s), 0) << d->Log();
}

// One host's idle connections cannot take the API: the host running the
// daemon still gets its health and metrics, and the metrics count the
// connections refused.
TEST_F(Daemon, IdleConnectionsFromOneHostLeaveTheAPIAnswering) {
    auto d = start();
    waitForAPI();
    std::vector<std::unique_ptr<testing::RawHttpConn>> idle;
    for (int i = 0; i < 1024; ++i) {
        idle.push_back(std::make_unique<testing::RawHttpConn>(apiPort, 10s, "127.0.0.2"));
        ASSERT_TRUE(idle.back()->connected());
    }
    const std::string refused = R"(wardlet_http_connections_refused_total{listener="api",reason="per_address"} 768)";
    std::optional<testing::RawHttpResponse> metrics;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        metrics = http("GET", "/metrics");
        ASSERT_TRUE(metrics) << "the API refused its own host\n" << d->Log();
        if (metrics->body.find(refused) != std::string::npos) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(metrics->status, 200);
    EXPECT_THAT(metrics->body, HasSubstr(refused));
    auto health = http("GET", "/healthz", "", false);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    idle.clear();
    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(15s), 0) << d->Log();
    EXPECT_THAT(d->Log(), HasSubstr("http api: 768 connections refused in the last minute (per_address)"));
}

TEST_F(Daemon, AnAPIDenyRuleBlocksAtTheListenerAndTheStreamShowsTheQuery) {
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(rules ready: 2 gravity domains)", 30s)) << d->Log();
    waitForAPI();

    testing::RawHttpConn stream(apiPort);
    ASSERT_TRUE(stream.send("GET /api/stream?token=" + token() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    auto head = stream.readHead();
    ASSERT_TRUE(head) << d->Log();
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->headers["content-type"], "text/event-stream");
    EXPECT_EQ(stream.readChunk(), ": connected\n\n");

    auto added = http("POST", "/api/rules", R"({"domain":"www.example.org","kind":"deny"})");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 200) << added->body;
    // The rebuild runs in the background: ask until the new rules are in.
    std::optional<testing::Bytes> reply;
    for (int i = 0; i < 100; ++i) {
        reply = ask(dnsPort, "www.example.org", static_cast<std::uint16_t>(0x3000 + i));
        if (reply && answerAddress(*reply) == "0.0.0.0") break;
        ASSERT_TRUE(d->WaitForLine("never logged", 50ms) || true);
    }
    ASSERT_TRUE(reply) << d->Log();
    EXPECT_EQ(answerAddress(*reply), "0.0.0.0");

    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        auto chunk = stream.readChunk();
        ASSERT_TRUE(chunk) << d->Log();
        seen = chunk->find(R"("domain":"www.example.org")") != std::string::npos &&
               chunk->find(R"("blocked":true)") != std::string::npos;
    }
    EXPECT_TRUE(seen);
    stream.close();
    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(15s), 0) << d->Log();
}

// What a stopped daemon left in its database: threat events and rule texts.
struct Findings {
    std::vector<std::string> events;  // "domain|kind|action"
    std::vector<std::string> rules;   // "kind domain"
};

Findings findingsIn(const std::filesystem::path& data) {
    Findings out;
    auto st = store::Store::Open(data);
    EXPECT_TRUE(st);
    if (!st) return out;
    if (auto page = (*st)->ListThreatEvents("", "", "", std::nullopt, 200, 0)) {
        for (const auto& e : page->Events) out.events.push_back(e.Domain + "|" + e.Kind + "|" + e.Action);
    }
    if (auto rules = (*st)->Rules()) {
        for (const auto& r : *rules) out.rules.push_back(r.Kind + " " + r.Domain);
    }
    (void)(*st)->Close();
    return out;
}

TEST_F(Daemon, ThreatScoringRecordsInMonitorModeAndSinkholesInAutoBlockMode) {
    struct Row {
        const char* mode;
        bool sinkholed;
        const char* action;
    };
    const Row rows[] = {{"monitor", false, "alerted"}, {"auto-block", true, "auto_blocked"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        {
            auto st = store::Store::Open(data());
            ASSERT_TRUE(st);
            ASSERT_TRUE((*st)->SetSetting("intel_mode", r.mode));
            ASSERT_TRUE((*st)->Close());
        }
        auto d = start();
        ASSERT_TRUE(d->WaitForLine(R"(rules ready: 2 gravity domains)", 30s)) << d->Log();
        auto reply = ask(dnsPort, "login.paypa1.com", 0x4444);
        ASSERT_TRUE(reply) << d->Log();
        EXPECT_EQ(answerAddress(*reply) == "0.0.0.0", r.sinkholed);
        // A name no list could hold is sinkholed at most, never a rule.
        ASSERT_TRUE(ask(dnsPort, "login.*.paypa1.com", 0x4445));
        // Findings are stored by the engine's own thread; a stop drops what it
        // has not taken yet.
        // This round's own finding: the monitor round's row is still in the store.
        EXPECT_TRUE(waitForRow(std::string("SELECT count(*) FROM threat_events WHERE domain = 'login.paypa1.com' AND action = '") +
                               r.action + "'"))
            << d->Log();
        // The API reaches the running engine and analyst.
        waitForAPI();
        auto cfg = http("GET", "/api/intel/config");
        ASSERT_TRUE(cfg) << d->Log();
        const std::string mode = std::string("{\"intel\":{\"mode\":\"") + r.mode + "\"";
        EXPECT_THAT(cfg->body, HasSubstr(mode));
        auto explain = http("POST", "/api/ai/explain", R"({"domain":"login.paypa1.com"})");
        ASSERT_TRUE(explain);
        EXPECT_EQ(explain->status, 428) << explain->body;
        d->Signal(SIGTERM);
        ASSERT_EQ(d->Wait(15s), 0) << d->Log();

        auto found = findingsIn(data());
        EXPECT_THAT(found.events, ::testing::Contains(std::string("login.paypa1.com|phishing|") + r.action));
        for (const auto& rule : found.rules) {
            EXPECT_EQ(rule.find_first_of("*/"), std::string::npos) << rule;
        }
        EXPECT_EQ(std::count(found.rules.begin(), found.rules.end(), "deny login.paypa1.com"), r.sinkholed ? 1 : 0);
    }
}

// One query of any client: the dynamic advertising host is sinkholed with its
// "stg." parent, the site keeps resolving and nothing becomes a rule. An
// automatic rule the admin deletes is made again by the next finding, and the
// stored events say so.
TEST_F(Daemon, RunTimeBlocksNeverRewriteTheUsersPolicy) {
    {
        auto st = store::Store::Open(data());
        ASSERT_TRUE(st);
        ASSERT_TRUE((*st)->SetSetting("intel_mode", "auto-block"));
        ASSERT_TRUE((*st)->Close());
    }
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(rules ready: 2 gravity domains)", 30s)) << d->Log();
    auto dynamic = ask(dnsPort, "7.stg.example.org", 0x5001);
    ASSERT_TRUE(dynamic) << d->Log();
    EXPECT_EQ(answerAddress(*dynamic), "0.0.0.0");
    auto sibling = ask(dnsPort, "img.stg.example.org", 0x5002);
    ASSERT_TRUE(sibling);
    EXPECT_EQ(answerAddress(*sibling), "0.0.0.0");
    auto site = ask(dnsPort, "www.example.org", 0x5003);
    ASSERT_TRUE(site);
    EXPECT_EQ(answerAddress(*site), "192.0.2.1");

    auto blocked = ask(dnsPort, "login.paypa1.com", 0x5004);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(answerAddress(*blocked), "0.0.0.0");
    const std::string ruleRow = "SELECT id FROM rules_v2 WHERE domain = 'login.paypa1.com' AND automatic = 1";
    ASSERT_TRUE(waitForRow(ruleRow)) << d->Log();
    const std::int64_t id = firstOf(ruleRow);
    waitForAPI();
    auto deleted = http("DELETE", "/api/rules/" + std::to_string(id));
    ASSERT_TRUE(deleted);
    ASSERT_EQ(deleted->status, 204) << deleted->body;
    // Another client's finding, once the rebuild without the rule is in: the
    // name is blocked again and a rule holds it again.
    bool again = false;
    for (int i = 0; i < 100 && !again; ++i) {
        ASSERT_TRUE(d->WaitForLine("never logged", 50ms) || true);
        auto reply = ask(dnsPort, "login.paypa1.com", static_cast<std::uint16_t>(0x5100 + i), 2s,
                         INADDR_LOOPBACK + 1);
        ASSERT_TRUE(reply) << d->Log();
        EXPECT_EQ(answerAddress(*reply), "0.0.0.0");
        again = waitForRow("SELECT count(*) FROM threat_events WHERE domain = 'login.paypa1.com' AND client = '127.0.0.2'",
                           100ms);
    }
    ASSERT_TRUE(again) << d->Log();
    EXPECT_TRUE(waitForRow("SELECT count(*) FROM rules_v2 WHERE domain = 'login.paypa1.com' AND automatic = 1"))
        << d->Log();
    d->Signal(SIGTERM);
    ASSERT_EQ(d->Wait(15s), 0) << d->Log();

    auto found = findingsIn(data());
    EXPECT_EQ(std::count(found.events.begin(), found.events.end(), "login.paypa1.com|phishing|auto_blocked"), 2);
    EXPECT_EQ(found.rules, std::vector<std::string>{"deny login.paypa1.com"});
}

TEST_F(Daemon, ATakenAPIPortStopsInOrderWithStatusOne) {
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(apiPort);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    auto d = start();
    EXPECT_EQ(d->Wait(15s), 1) << d->Log();
    ::close(holder);
    auto log = d->Log();
    auto http = log.find("http: listen tcp");
    auto down = log.find("shutting down");
    // The dashboard is announced only once it listens.
    EXPECT_THAT(log, Not(HasSubstr("dashboard on http://")));
    ASSERT_NE(http, std::string::npos) << log;
    ASSERT_NE(down, std::string::npos) << log;
    EXPECT_LT(http, down);
}

TEST_F(Daemon, StopUnderLoadWritesEveryAnsweredQuery) {
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(dns listening on)", 30s)) << d->Log();
    int answered = 0;
    for (int i = 0; i < 3000; ++i) {
        if (ask(dnsPort, "ads.example.net", static_cast<std::uint16_t>(i))) ++answered;
    }
    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(15s), 0) << d->Log();
    EXPECT_EQ(static_cast<int>(logged().Rows.size()), answered);
}

// Several clients at once, still asking while the stop comes: every query
// that got an answer, before or after the signal, is in the log.
TEST_F(Daemon, StopUnderConcurrentLoadWritesEveryAnsweredQuery) {
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(dns listening on)", 30s)) << d->Log();
    ASSERT_TRUE(ask(dnsPort, "www.example.org", 1));  // the cache holds it from here on
    constexpr int kClients = 4, kEach = 2000;
    std::atomic<int> answered{1}, finished{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kEach; ++i) {
                const char* name = i % 2 == 0 ? "ads.example.net" : "www.example.org";
                // Long enough that a slow machine's late answer still counts
                // as answered: the daemon logs it either way.
                if (!ask(dnsPort, name, static_cast<std::uint16_t>(c * kEach + i), 2s)) break;
                answered.fetch_add(1);
            }
            finished.fetch_add(1);
        });
    }
    // Each client stops at its first unanswered ask: if all of them stop
    // before the count is reached, stop the daemon all the same.
    while (answered.load() < 3000 && finished.load() < kClients) std::this_thread::sleep_for(1ms);
    d->Signal(SIGTERM);
    for (auto& t : clients) t.join();
    EXPECT_EQ(d->Wait(15s), 0) << d->Log();
    EXPECT_EQ(static_cast<int>(logged().Rows.size()), answered.load());
}

// The threads that answer clients take a CPU the moment they wake; the ones
// doing bulk work never preempt them.
TEST_F(Daemon, ListenersServeAndBulkWorkRunsInTheBackground) {
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(rules ready: 2 gravity domains)", 30s)) << d->Log();
    waitForAPI();
    ASSERT_TRUE(ask(dnsPort, "www.example.org", 1)) << d->Log();
    const bool slices = testing::threadSched().sliceNs != 0;
    struct Row {
        const char* thread;
        base::ThreadRole role;
    };
    const Row rows[] = {
        {"dns-udp", base::ThreadRole::Serving},           {"dns-tcp", base::ThreadRole::Serving},
        {"query-log", base::ThreadRole::Background},      {"query-recorder", base::ThreadRole::Background},
        {"intel-scoring", base::ThreadRole::Background},  {"live-feed", base::ThreadRole::Background},
        {"dns-worker", base::ThreadRole::Background},     {"wal-checkpoint", base::ThreadRole::Background},
        {"list-refresh", base::ThreadRole::Background},   {"log-prune", base::ThreadRole::Background},
        {"domain-watch", base::ThreadRole::Background},   {"dns-reapply", base::ThreadRole::Background},
        {"rule-rebuild", base::ThreadRole::Background},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.thread);
        const auto tids = testing::threadsNamed(d->Pid(), r.thread);
        EXPECT_FALSE(tids.empty());
        for (pid_t tid : tids) {
            const auto got = testing::threadSched(tid);
            if (r.role == base::ThreadRole::Serving) {
                EXPECT_EQ(got.policy, SCHED_OTHER);
                if (slices) {
                    EXPECT_EQ(got.sliceNs, std::chrono::nanoseconds(base::kServingSlice).count());
                }
            } else {
                EXPECT_EQ(got.policy, SCHED_BATCH);
            }
        }
    }
    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(15s), 0) << d->Log();
}

TEST_F(Daemon, WithoutQueryLoggingNothingIsWritten) {
    auto d = start({"-log-queries=false"});
    ASSERT_TRUE(d->WaitForLine(R"(query log persistence disabled \(-log-queries=false\))", 30s)) << d->Log();
    ASSERT_TRUE(d->WaitForLine(R"(dns listening on)", 30s)) << d->Log();
    ASSERT_TRUE(ask(dnsPort, "www.example.org", 7));
    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(15s), 0) << d->Log();
    EXPECT_TRUE(logged().Rows.empty());
}

TEST_F(Daemon, FatalStartUpLines) {
    struct Row {
        const char* name;
        std::vector<std::string> extra;
        const char* line;
        const char* absent = "dns listening";
    };
    const Row rows[] = {
        {"blank upstream list", {"-upstream", " , "}, "no upstream resolvers configured"},
        {"bad upstream", {"-upstream", "1.1.1.1,foo"}, "foo"},
        {"advertise on loopback before pf", {"-mode", "server", "-advertise", "-pf"}, "-advertise needs a network-reachable portal", "pf:"},
        {"pf not supported", {"-pf"}, "pf: not supported on this system", "pf redirect"},
        {"negative retention", {"-retain-days", "-1"}, "-retain-days must be 0 or more"},
    };
    for (const auto& r : rows) {
        testing::DaemonProcess d(WARDLETD_BINARY, args(r.extra), env());
        EXPECT_EQ(d.Wait(15s), 1) << r.name << "\n" << d.Log();
        EXPECT_THAT(d.Log(), HasSubstr(r.line)) << r.name;
        EXPECT_THAT(d.Log(), Not(HasSubstr(r.absent))) << r.name;
    }
}

// Old rows are pruned at start, and a prune that removes rows says so; a
// retention of 0 (which empties the log) is told at start.
TEST_F(Daemon, RetentionTellsWhatItRemoves) {
    struct Row {
        const char* name;
        std::vector<std::string> extra;
        std::vector<std::string> lines;
        std::int64_t left;  // query-log rows after the prune
    };
    const Row rows[] = {
        {"default 30 days", {}, {"retention: removed 1 query log rows and 1 threat events older than 30 days"}, 1},
        {"retention 0",
         {"-retain-days", "0"},
         {"-retain-days 0: the query log and threat events are emptied at start and every 6 h",
          "retention: removed 2 query log rows and 1 threat events older than 0 days"},
         0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        {
            auto st = store::Store::Open(data());
            ASSERT_TRUE(st);
            // From an empty log: what the row before left is gone.
            ASSERT_TRUE((*st)->Prune(0ms));
            ASSERT_TRUE((*st)->PruneThreatEvents(0ms));
            const auto now = std::chrono::system_clock::now();
            std::vector<model::Query> q(2);
            q[0].Time = now - 40 * 24h;
            q[0].Domain = "old.example.org";
            q[1].Time = now - 1h;
            q[1].Domain = "new.example.org";
            ASSERT_TRUE((*st)->InsertQueries(q));
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>((now - 40 * 24h).time_since_epoch());
            ASSERT_TRUE((*st)->InsertThreatEvent({.TS = ms.count(), .Domain = "old.example.org", .Kind = "dga"}));
            ASSERT_TRUE((*st)->Close());
        }
        auto d = start(r.extra);
        for (const auto& line : r.lines) ASSERT_TRUE(d->WaitForLine(line, 30s)) << d->Log();
        d->Signal(SIGTERM);
        EXPECT_EQ(d->Wait(15s), 0) << d->Log();
        auto st = store::Store::Open(data());
        ASSERT_TRUE(st);
        auto page = (*st)->Page(false, {}, "", std::nullopt, 100, 0);
        ASSERT_TRUE(page);
        EXPECT_EQ(static_cast<std::int64_t>(page->Rows.size()), r.left);
        ASSERT_TRUE((*st)->Close());
    }
}

// While the query log cannot be written the daemon answers DNS but is not
// ready; the first write that succeeds makes it ready again and tells the loss.
TEST_F(Daemon, AQueryLogThatCannotBeWrittenIsNotReady) {
    auto trigger = [&](const char* sql) {
        auto db = store::sqlite::Db::Open((data() / "wardlet.db").string(), SQLITE_OPEN_READWRITE,
                                          {"PRAGMA busy_timeout=10000"});
        ASSERT_TRUE(db) << db.error().message();
        ASSERT_TRUE(db->Exec(sql));
    };
    trigger("CREATE TRIGGER full BEFORE INSERT ON queries BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    auto d = start();
    ASSERT_TRUE(d->WaitForLine("dashboard on", 30s)) << d->Log();
    auto readyz = [&] {
        testing::RawHttpConn c(apiPort);
        EXPECT_TRUE(c.send("GET /readyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        return c.read();
    };
    ASSERT_TRUE(ask(dnsPort, "www.example.org", 1)) << d->Log();
    ASSERT_TRUE(d->WaitForLine(R"(query log: database or disk is full.*\(1 records lost\))", 30s)) << d->Log();
    auto unready = readyz();
    ASSERT_TRUE(unready);
    EXPECT_EQ(unready->status, 503);
    EXPECT_EQ(unready->body, "{\"ok\":false,\"reason\":\"query log not writing\",\"role\":\"primary\"}\n");
    ASSERT_TRUE(ask(dnsPort, "www.example.org", 2)) << "DNS is still answered\n" << d->Log();

    trigger("DROP TRIGGER full");
    ASSERT_TRUE(ask(dnsPort, "www.example.org", 3)) << d->Log();
    ASSERT_TRUE(d->WaitForLine(R"(query log: writing again; [12] records lost while writes failed)", 30s)) << d->Log();
    auto ready = readyz();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 200);
    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(15s), 0) << d->Log();
}

// Bytes SQLite cannot read as a database.
void writeDamaged(const std::filesystem::path& file) {
    std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
}

// The domain database is made from the lists alone: a damaged one is set
// aside and made again, and the daemon serves meanwhile.
TEST_F(Daemon, ADamagedDomainDatabaseIsSetAsideAndMadeAgain) {
    writeDamaged(data() / "gravity.db");
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(gravity: .*file is not a database \(26\): the damaged file is set aside as )"
                               R"(.*/gravity\.db\.damaged; rebuilding it from the lists)",
                               30s))
        << d->Log();
    ASSERT_TRUE(d->WaitForLine(R"(rules ready: 2 gravity domains)", 30s)) << d->Log();
    auto blocked = ask(dnsPort, "ads.example.net", 0x1111);
    ASSERT_TRUE(blocked) << d->Log();
    EXPECT_EQ(answerAddress(*blocked), "0.0.0.0");
    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(15s), 0) << d->Log();
    std::ifstream aside(data() / "gravity.db.damaged", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), std::string(8192, 'x'));
}

// Until the lists are in the new domain database, the built-in list filters.
TEST_F(Daemon, TheBuiltInListFiltersWhileTheDomainDatabaseIsMadeAgain) {
    // A list server that takes the connection and never answers.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len), 0);
    {
        auto st = store::Store::Open(data());
        ASSERT_TRUE(st);
        auto all = (*st)->Lists();
        ASSERT_TRUE(all);
        for (const auto& l : *all) ASSERT_TRUE((*st)->DeleteList(l.ID));
        ASSERT_TRUE((*st)->AddList("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/slow.txt"));
        ASSERT_TRUE((*st)->Close());
    }
    writeDamaged(data() / "gravity.db");
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(dns listening on)", 30s)) << d->Log();
    auto builtIn = ask(dnsPort, "2o7.net", 0x3333);
    ASSERT_TRUE(builtIn) << d->Log();
    EXPECT_EQ(answerAddress(*builtIn), "0.0.0.0");
    EXPECT_THAT(d->Log(), Not(HasSubstr("rules ready")));
    d->Signal(SIGTERM);
    EXPECT_EQ(d->Wait(15s), 0) << d->Log();
    ::close(silent);
}

// The main database holds what nothing else gives back: a damaged one stops
// the daemon with the file and the way out.
TEST_F(Daemon, ADamagedMainDatabaseStopsNamingTheFile) {
    std::filesystem::remove(data() / "wardlet.db-wal");
    std::filesystem::remove(data() / "wardlet.db-shm");
    writeDamaged(data() / "wardlet.db");
    testing::DaemonProcess d(WARDLETD_BINARY, args(), env());
    EXPECT_EQ(d.Wait(15s), 1) << d.Log();
    EXPECT_THAT(d.Log(), HasSubstr("store: " + (data() / "wardlet.db").string() + ": "));
    EXPECT_THAT(d.Log(), HasSubstr("file is not a database (26); restore it from a backup, or move it away to "
                                   "start with an empty database"));
    std::ifstream kept(data() / "wardlet.db", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string(8192, 'x'));
}

TEST_F(Daemon, SecondSignalDuringShutdownChangesNothing) {
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(dns listening on)", 30s)) << d->Log();
    d->Signal(SIGTERM);
    d->Signal(SIGTERM);
    d->Signal(SIGINT);
    EXPECT_EQ(d->Wait(15s), 0) << d->Log();
}

TEST_F(Daemon, AnEmptySavedUpstreamListIsInForce) {
    auto st = store::Store::Open(data());
    ASSERT_TRUE(st);
    ASSERT_TRUE((*st)->SetUpstreams({}));
    ASSERT_TRUE((*st)->SetSetting("remote_dns", "   "));
    ASSERT_TRUE((*st)->Close());
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(dns listening on .* upstreams first \[\],)", 30s)) << d->Log();
    EXPECT_THAT(d->Log(), Not(HasSubstr("remote_dns")));
}

TEST_F(Daemon, AnInvalidSavedUpstreamListKeepsTheFlagList) {
    auto st = store::Store::Open(data());
    ASSERT_TRUE(st);
    ASSERT_TRUE((*st)->SetSetting("upstreams", R"(["not an address"])"));
    ASSERT_TRUE((*st)->SetSetting("remote_dns", "no such thing"));
    ASSERT_TRUE((*st)->Close());
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(invalid saved upstreams: .* \(using startup defaults\))", 30s)) << d->Log();
    ASSERT_TRUE(d->WaitForLine(R"(ignoring invalid saved remote_dns "no such thing": )", 30s)) << d->Log();
    ASSERT_TRUE(d->WaitForLine("dns listening on .* upstreams first \\[" + upstream.Address() + "\\],", 30s))
        << d->Log();
}

TEST_F(Daemon, AValidSavedRemoteResolverIsRestored) {
    auto st = store::Store::Open(data());
    ASSERT_TRUE(st);
    ASSERT_TRUE((*st)->SetSetting("remote_dns", "192.0.2.53"));
    ASSERT_TRUE((*st)->Close());
    auto d = start();
    ASSERT_TRUE(d->WaitForLine(R"(restored remote dns forwarding -> 192\.0\.2\.53:53)", 30s)) << d->Log();
}

}  // namespace
}  // namespace wardlet::wardletd
