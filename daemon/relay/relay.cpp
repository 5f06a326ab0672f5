/*
 * Sends the machine's DNS queries to the chosen server, through a local forwarder or a pf
 * redirect, and can take either back. activateWith picks the method, sets it up and then points
 * the system's DNS here. Forwarded queries run through ServeDNS, forward and resolve, which turns
 * to the fallback resolvers for a while after the server fails. amu_ serializes activation and
 * deactivation and is taken before mu_; mu_ guards the shared fields and is not held across
 * network or pf calls. The flags the query path updates are atomics.
 */
#include "relay/relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <random>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/ip.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "dns/wire_build.hpp"
#include "dns/wire_name.hpp"
#include "sysdns/atomic_file.hpp"

namespace wardlet::relay {
namespace {

namespace asio = boost::asio;
namespace wire = dns::wire;
using namespace std::chrono_literals;

constexpr auto kServerTimeout = 1500ms;
constexpr auto kFallbackTimeout = 2s;
constexpr auto kProbeTimeout = 2s;
// How long queries skip the server after a failed exchange, so that they do not each wait out
// kServerTimeout first.
constexpr auto kDownFor = 10s;
constexpr auto kPFRecheck = 30s;
// Any name every resolver answers for.
constexpr std::string_view kProbeName = "example.com";

std::int64_t unixNanos(base::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string encodeSaved(const Saved& s) {
    base::OrderedJson j;
    j["api"] = s.API;
    j["enabled"] = s.Enabled;
    j["mode"] = s.Mode;
    j["takeover"] = s.Takeover;
    return base::dumpJson(j);
}

Saved loadSaved(const std::filesystem::path& dataDir) {
    auto text = sysdns::readSmallFile(dataDir / "relay.json", 1 << 16);
    if (!text) return {};
    auto j = base::parseJson(*text);
    if (!j || !j->is_object()) return {};
    Saved s;
    // Fields are read one by one, and a wrong type keeps the default: {"enabled": 1, "mode": "pf"}
    // leaves enabled false but still takes the mode.
    auto str = [&](const char* k, std::string& out) {
        if (auto it = j->find(k); it != j->end() && it->is_string()) out = it->get<std::string>();
    };
    auto flag = [&](const char* k, bool& out) {
        if (auto it = j->find(k); it != j->end() && it->is_boolean()) out = it->get<bool>();
    };
    str("api", s.API);
    flag("enabled", s.Enabled);
    str("mode", s.Mode);
    flag("takeover", s.Takeover);
    return s;
}

Relay::Relay(Config cfg, Deps deps, Saved saved) : cfg_(std::move(cfg)), deps_(std::move(deps)), st_(std::move(saved)) {}

// The running forwarder calls back into this object, so it must stop before the members go. System
// DNS and pf are left alone here; restoring them takes a call to deactivate.
Relay::~Relay() { stopListener(); }

void Relay::save() const {
    std::string text;
    {
        // Encoded under the lock but written outside it, so a slow disk does not hold up queries,
        // which take mu_ in remote().
        std::shared_lock lock(mu_);
        text = encodeSaved(st_);
    }
    // Unwritable: the next start begins without the saved state.
    (void)base::writeFileAtomic(std::filesystem::path(cfg_.Data) / "relay.json", text, 0600);
}

Saved Relay::saved() const {
    std::shared_lock lock(mu_);
    return st_;
}

std::string Relay::remote() const {
    std::shared_lock lock(mu_);
    return remote_;
}

// Nothing is stored until both the discovery and the address lookup have succeeded, so a failed
// attempt keeps the previous target.
Status Relay::discoverTarget(const std::string& api) {
    auto d = discover(deps_.get, api);
    if (!d) return fail("cannot reach a Wardlet server there: " + d.error().message());
    auto remote = remoteFrom(deps_.resolve, api, d->dnsPort);
    if (!remote) return fail(remote.error());
    const std::string& name = d->name;
    {
        std::unique_lock lock(mu_);
        st_.API = api;
        remote_ = *remote;
        name_ = name;
    }
    save();
    // A pause earned by the previous server must not keep queries away from the new one.
    downUntil_.store(0);
    up_.store(true);
    return {};
}

std::uint16_t Relay::ForwarderPort() const {
    std::shared_lock lock(mu_);
    return srv_ ? srv_->Port() : 0;
}

// Changes memory alone; the file follows with the next save(), such as the one in setEnabled.
void Relay::setMode(const std::string& mode) {
    std::unique_lock lock(mu_);
    st_.Mode = mode;
}

void Relay::setEnabled(bool enabled, bool takeoverGranted) {
    {
        std::unique_lock lock(mu_);
        st_.Enabled = enabled;
        // Turning off withdraws the takeover grant. Turning on without a new grant keeps an
        // earlier one, which polls depend on because they pass takeover as false.
        if (!enabled)
            st_.Takeover = false;
        else if (takeoverGranted)
            st_.Takeover = true;
    }
    save();
}

std::string Relay::StatusJSON() const {
    base::Json j = base::Json::object();
    {
        std::shared_lock lock(mu_);
        j["api"] = st_.API;
        j["name"] = name_;
        j["remote"] = remote_;
        j["enabled"] = st_.Enabled;
        j["listening"] = srv_ != nullptr;
        j["error"] = lastErr_;
        // "mode" is what is in force ("relay", "pf" or empty), while "method" is the saved choice,
        // which may be "auto".
        j["mode"] = active_;
        j["method"] = st_.Mode;
    }
    j["up"] = up_.load();
    j["using_fallback"] = fallback_.load();
    return base::dumpJson(j) + "\n";
}

void Relay::setErr(const std::string& text) {
    bool changed;
    {
        std::unique_lock lock(mu_);
        // Polls repeat a lasting failure tick after tick; comparing with the last text logs it
        // once. An empty text clears the error without a log line.
        changed = text != lastErr_;
        lastErr_ = text;
    }
    if (changed && !text.empty()) base::logf("relay: {}", text);
}

void Relay::setActive(std::string method) {
    std::unique_lock lock(mu_);
    active_ = std::move(method);
}

bool Relay::isLocal(const std::string& host) const {
    auto ip = base::parseIP(host);
    if (!ip) return false;
    if (ip->isLoopback()) return true;
    auto list = deps_.interfaces.Interfaces();
    // When the interfaces cannot be listed the address counts as remote, so the automatic choice
    // becomes the forwarder.
    if (!list) return false;
    for (const auto& i : *list)
        for (const auto& a : i.addresses)
            if (a.ip == *ip) return true;
    return false;
}

ActivateResult Relay::activateWith(bool takeover) {
    std::lock_guard activation(amu_);
    std::string mode, remote, before;
    bool granted;
    {
        // Copied out because the steps below lock mu_ themselves, and a shared_mutex must not be
        // locked again by the thread that holds it.
        std::shared_lock lock(mu_);
        mode = st_.Mode;
        remote = remote_;
        granted = st_.Takeover;
        before = active_;
    }
    std::string method = mode;
    if (mode.empty() || mode == "auto") {
        auto hp = base::splitHostPort(remote);
        method = hp && isLocal(hp->host) ? "pf" : "relay";
    }
    Steps done;
    auto r = method == "pf" ? activatePF(remote, takeover || granted, done) : activateRelay(done);
    if (!r) {
        setErr(r.error().error.message());
        return r;
    }
    // Comes last, once the forwarder or redirect is in place, so the system is not pointed at an
    // address where nothing answers yet.
    if (auto st = deps_.services.ApplyPrimary(cfg_.Data); !st) {
        undo(done, before);
        setErr("setting system DNS: " + st.error().message());
        return std::unexpected(ActivateError{st.error(), std::nullopt});
    }
    setErr("");
    return {};
}

// Takes back, newest first, what the failed activation did, so the status
// names only what still runs: the services' DNS when DNS was off before, the
// pf redirect it loaded, the forwarder it started.
void Relay::undo(const Steps& done, const std::string& before) {
    // A non-empty before means DNS was already on; the services then keep their settings although
    // this repeat failed.
    if (before.empty()) (void)deps_.services.Restore(cfg_.Data);  // kept in the backup when it fails
    if (done.loadedPF) (void)deps_.pf.Restore();
    if (done.startedForwarder) stopListener();
    std::unique_lock lock(mu_);
    // If pf was reloaded and ApplyPrimary then failed, loadedPF is true, srv_ is null and active_
    // ends empty. If activatePF had returned early from its 30 s check, loadedPF is false and "pf"
    // stays.
    if (srv_)
        active_ = "relay";
    else if (active_ != "pf" || done.loadedPF)
        active_.clear();  // only a redirect from before this activation is still in force
}

ActivateResult Relay::activateRelay(Steps& done) {
    bool pfActive, listening;
    {
        std::shared_lock lock(mu_);
        pfActive = active_ == "pf";
        listening = srv_ != nullptr;
    }
    if (pfActive) {
        (void)deps_.pf.Restore();  // the forwarder takes over either way
        setActive("");
    }
    // Polls come through here again and again, so a forwarder that already runs is kept rather
    // than bound a second time.
    if (!listening) {
        auto srv = dns::StartWithOptions(cfg_.DNS, *this, 0, 0);
        if (!srv)
            return std::unexpected(ActivateError{
                Error(fmt::format("cannot listen on {} (is another DNS server using it?): {}", cfg_.DNS,
                                  srv.error().message())),
                std::nullopt});
        std::unique_lock lock(mu_);
        srv_ = std::move(*srv);
        // Marks a forwarder started by this activation; undo leaves one that ran before alone.
        done.startedForwarder = true;
    }
    setActive("relay");
    return {};
}

ActivateResult Relay::activatePF(const std::string& server, bool takeover, Steps& done) {
    auto plain = [](std::string text) { return std::unexpected(ActivateError{Error(std::move(text)), std::nullopt}); };
    auto hp = base::splitHostPort(server);
    int port = 0;
    if (hp) port = std::atoi(hp->port.c_str());
    auto ip = hp ? base::parseIP(hp->host) : std::nullopt;
    // atoi gives 0 for text without leading digits, so the range check covers that too. An IPv6
    // server fails here even when "pf" was chosen by hand.
    if (!ip || !ip->isV4() || port <= 0 || port > 65535) return plain("a pf rule needs the server's IPv4 address and DNS port");
    const std::string host = base::formatIP(*ip);
    bool pfActive;
    {
        std::shared_lock lock(mu_);
        pfActive = active_ == "pf";
    }
    // A rule in force for this server is examined at most every 30 s; a new
    // server is followed at once.
    const auto now = deps_.clock.Now();
    // After a check at 0 s, calls at 5 to 25 s return here and one at 30 s goes on to InSync.
    // pfActive is part of the test because a redirect restored since then leaves the old stamp
    // behind.
    if (pfActive && lastPF_ && now - *lastPF_ < kPFRecheck && pfServer_ == server) return {};
    if (!pfActive || !deps_.pf.InSync(host, port)) {
        // Whatever of the redirect is half made goes again, and nothing is in force.
        auto removed = [&] {
            (void)deps_.pf.Restore();
            if (pfActive) setActive("");
        };
        if (auto r = deps_.pf.Apply(host, port, takeover); !r) {
            if (!r.error().conflict) removed();  // a conflict changed nothing
            return std::unexpected(ActivateError{r.error().error, r.error().conflict});
        }
        // Loading the rule does not prove that pf applies it, so a real query has to get through
        // before the redirect counts as active.
        if (auto st = probeRedirect(server); !st) {
            removed();  // a rule that does not carry queries must not stay
            return plain(st.error().message());
        }
        done.loadedPF = true;
    }
    // Set on success alone, so a failed attempt is tried again at the next call. Both fields are
    // guarded by amu_, which activateWith holds.
    lastPF_ = now;
    pfServer_ = server;
    // The forwarder runs on until the redirect has passed its probe; a failed switch from "relay"
    // to "pf" thus leaves it serving.
    stopListener();
    setActive("pf");
    return {};
}

void Relay::stopListener() {
    // Moved out under the lock and shut down outside it, since queries still in progress may need
    // mu_. A second call finds null and does nothing.
    std::unique_ptr<dns::Server> srv;
    {
        std::unique_lock lock(mu_);
        srv = std::move(srv_);
    }
    if (srv) srv->Shutdown();
}

// Runs against the order of activation: the system's DNS is pointed away before the redirect and
// forwarder go. A failing step does not stop the later ones.
void Relay::deactivate() {
    std::lock_guard activation(amu_);
    (void)deps_.services.Restore(cfg_.Data);  // a service that cannot be restored now is kept in the backup
    if (auto st = deps_.pf.Restore(); !st) base::logf("relay: restoring pf rules: {}", st.error().message());
    stopListener();
    setActive("");
}

void Relay::undoLeftovers() {
    // Either trace is enough, because a run can end after loading pf but before the services were
    // changed.
    if (!deps_.services.HasBackup(cfg_.Data) && !deps_.pf.HoldsState()) return;
    base::logLine("relay: DNS is off; undoing the system DNS and pf changes an earlier run left behind");
    deactivate();
}

std::optional<wire::Bytes> Relay::exchangeNow(const wire::Bytes& msg, const std::string& address,
                                              std::chrono::milliseconds timeout) {
    // A private io_context turns the coroutine into a blocking call: run() returns once the
    // exchange has ended, so the future is ready. This suits activation but would stall a thread
    // that serves queries.
    asio::io_context io;
    auto fut = asio::co_spawn(io, deps_.exchange.Exchange(msg, address, timeout), asio::use_future);
    io.run();
    auto r = fut.get();
    if (!r) return std::nullopt;
    return std::move(*r);
}

Status Relay::probeRedirect(const std::string& server) {
    wire::Name name;
    (void)wire::nameFromText(kProbeName, name);  // a fixed, valid name
    std::mt19937 rng(std::random_device{}());
    wire::Bytes q;
    (void)wire::buildQuery(name, wire::type::A, static_cast<std::uint16_t>(rng()), {}, q);
    // Asking the server directly first tells two failures apart: silence here is the server's,
    // silence on cfg_.Probe alone is the redirect's. A reply of whatever content counts as an
    // answer.
    if (!exchangeNow(q, server, kProbeTimeout)) return fail(fmt::format("the server at {} is not answering DNS queries", server));
    if (!exchangeNow(q, cfg_.Probe, kProbeTimeout))
        return fail(fmt::format(
            "pf rule loaded, but queries to {} do not reach the server (pf may be disabled, or its main "
            "ruleset may not evaluate the com.apple anchors)",
            cfg_.Probe));
    return {};
}

asio::awaitable<std::optional<wire::Bytes>> Relay::resolve(wire::Bytes msg) {
    const std::string remote = this->remote();
    const auto now = unixNanos(deps_.clock.Now());
    // downUntil_ starts at 0, so the first query tries the server. Once the pause is over, the
    // next query tests it again without a separate health check.
    if (!remote.empty() && downUntil_.load() < now) {
        auto r = co_await deps_.exchange.Exchange(msg, remote, kServerTimeout);
        if (r) {
            fallback_.store(false);
            up_.store(true);
            co_return std::move(*r);
        }
        up_.store(false);
        // The clock is read again so that the pause counts from the failure, not from the query's
        // arrival: arriving at 100 s and timing out at 101.5 s, it lasts until 111.5 s.
        downUntil_.store(unixNanos(deps_.clock.Now()) + std::chrono::nanoseconds(kDownFor).count());
    }
    // Says that the server was passed over, not that a fallback answered; it is also set while no
    // server has been chosen.
    fallback_.store(true);
    // Tried one after another in the configured order, so three silent resolvers hold a query for
    // 6 s.
    for (const auto& f : cfg_.Fallback) {
        auto r = co_await deps_.exchange.Exchange(msg, f, kFallbackTimeout);
        if (r) co_return std::move(*r);
    }
    co_return std::nullopt;
}

asio::awaitable<void> Relay::forward(std::unique_ptr<dns::ResponseWriter> w, wire::Bytes msg, wire::Info info) {
    auto answer = co_await resolve(msg);
    if (answer) {
        w->WriteMsg(*answer);
        co_return;
    }
    // With no answer from anywhere the client gets ServFail, which spares it waiting for its own
    // time-out.
    wire::Bytes reply;
    wire::buildErrorReply(info, wire::rcode::ServFail, reply);
    w->WriteMsg(reply);
}

void Relay::ServeDNS(dns::ResponseWriter& w, std::span<const std::uint8_t> msg, const wire::Info& info) {
    // Returns before the answer exists, so the coroutine gets a detached writer and its own copy
    // of the message instead of references that may end with this call.
    asio::co_spawn(w.Executor(), forward(w.Detach(), wire::Bytes(msg.begin(), msg.end()), info), asio::detached);
}

void Relay::refresh(const std::string& api) {
    auto d = discover(deps_.get, api);
    if (!d) {
        // The last known address stays in use; this changes the reported status, while queries
        // judge the server by downUntil_.
        up_.store(false);
        return;
    }
    auto addr = remoteFrom(deps_.resolve, api, d->dnsPort);
    if (!addr) return;
    bool changed;
    {
        std::unique_lock lock(mu_);
        changed = *addr != remote_;
        remote_ = *addr;
        name_ = d->name;
    }
    if (changed) base::logf("relay: server {} -> {}", base::quote(d->name), *addr);
    up_.store(true);
}

void Relay::pollTick(int tick) {
    Saved s = saved();
    // Ticks 6, 12 and 18 refresh, which is every 30 s at 5 s a tick. Refreshing comes before
    // activation, so a changed address reaches the pf rule in the same tick.
    if (!s.API.empty() && tick % 6 == 0) refresh(s.API);
    // Activating again while enabled repairs what has changed since, such as a pf rule that is no
    // longer in sync. Passing false leaves a takeover to the saved grant.
    if (s.Enabled) (void)activateWith(false);  // recorded in the status's error
}

}  // namespace wardlet::relay
