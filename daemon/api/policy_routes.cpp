// Blocking on and off, pauses, the network routing, and the user's lists.
#include "api/answer.hpp"
#include "api/body.hpp"
#include "api/params.hpp"
#include "api/server.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "blocklist/manager.hpp"
#include "blocklist/matcher.hpp"
#include "dns/cache.hpp"
#include "dns/handler.hpp"
#include "dns/upstream_address.hpp"
#include "store/list_url.hpp"
#include "store/store.hpp"

namespace wardlet::api {
namespace {

// The default time point means that no end is set and is reported as 0.
std::int64_t unixMs(blocklist::TimePoint t) {
    if (t == blocklist::TimePoint{}) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// An empty client asks for the state of everyone. For one client, enabled needs both the common
// switch and no pause of its own, and until tells just the end of its own pause: with blocking off
// for everyone and no own pause, it gets enabled false and until 0.
base::Json blockingState(blocklist::Matcher& m, std::string_view client) {
    if (client.empty()) return {{"enabled", m.Enabled()}, {"until", unixMs(m.Until())}};
    auto p = m.ClientPause(client);
    return {{"enabled", m.Enabled() && !p.paused}, {"until", p.paused ? unixMs(p.until) : 0}, {"self", true}};
}

}  // namespace

// A client token gets its own state whether or not it asks with self=1; an administrator has to
// ask for it.
net::Response Server::getBlocking(const Call& c) {
    if (QueryValue(c.req.query, "self") == "1" || !c.who.admin) {
        auto id = caller(c);
        if (!id) return StoreFailure(id.error());
        return WriteJSON(blockingState(c_.Matcher, *id));
    }
    return WriteJSON(blockingState(c_.Matcher, ""));
}

// The fields combine by precedence: enabled true ignores seconds, enabled false with 300 pauses
// for five minutes, and enabled false with 0 or less switches off with no end. The 24 hour limit
// is checked before any of this, so too large a number is refused even with enabled true.
net::Response Server::setBlocking(const Call& c) {
    bool enabled = false, self = false;
    std::int64_t seconds = 0;
    if (auto st = ReadBody(c.req.body, [&](BodyFields& f) { f.Bool("enabled", enabled).Int("seconds", seconds).Bool("self", self); });
        !st)
        return Fail(400, st.error().message());
    if (seconds > 86400) return Fail(400, "pause for at most 24 hours");
    // A client token can pause or resume itself alone; leaving out self does not reach the common
    // switch.
    if (!c.who.admin) self = true;
    if (self) {
        auto id = caller(c);
        if (!id) return StoreFailure(id.error());
        // This branch writes no setting. A negative number of seconds becomes 0 before it reaches
        // the matcher.
        if (enabled)
            c_.Matcher.ResumeClient(*id);
        else
            c_.Matcher.PauseClient(*id, std::chrono::seconds(std::max<std::int64_t>(seconds, 0)));
        return WriteJSON(blockingState(c_.Matcher, *id));
    }
    // Stored first: a switch the store lost would be undone by the next
    // start, so it is refused rather than answered as done.
    const bool off = !enabled && seconds < 1;
    // A timed pause is stored as "on", so a restart in the middle of it comes up with blocking on
    // rather than off for good.
    if (auto st = c_.Store.SetSetting("blocking", off ? "off" : "on"); !st) return Fail(500, st.error().message());
    if (enabled || seconds < 1)
        c_.Matcher.SetEnabled(enabled);
    else
        c_.Matcher.DisableFor(std::chrono::seconds(seconds));
    // Answers cached under the old state would otherwise still be served after the switch.
    c_.Cache.Flush();
    return WriteJSON(blockingState(c_.Matcher, ""));
}

net::Response Server::pfStatus(const Call&) {
    model::NetStatus s;
    {
        // The lock covers the two flags and is released before the rule is tested, so a slow test
        // does not hold up a network change.
        std::shared_lock lock(netMu_);
        s.PF = usePF_;
        s.SysDNS = sysDNS_;
    }
    // The redirect's own port wins when it is set; with PFPort 0 and DNSPort 5300 the rule is
    // looked for at 5300.
    const int port = c_.PFPort > 0 ? c_.PFPort : c_.DNSPort;
    s.PFPort = port;
    s.PFActive = port > 0 && c_.Network.PFRuleActive(port);
    s.PF = s.PF || s.PFActive;
    // DNS may be null, and RemoteDNS then keeps its default.
    if (c_.DNS) s.RemoteDNS = c_.DNS->Resolvers().GetRemoteDNS();
    return WriteJSON(model::toJson(s));
}

// All input is checked before anything changes, so a bad remote_dns answers 400 with pf and system
// DNS untouched. System changes come next and the forwarding address last; a failed system change
// therefore leaves the address as it was.
net::Response Server::updateNetwork(const Call& c) {
    auto j = DecodeObject(c.req.body);
    if (!j) return Fail(400, "bad json");
    auto req = model::networkReqFromJson(*j);
    if (!req) return Fail(400, "bad json");
    std::string target;
    // A missing field leaves forwarding alone, while an empty text gives an empty target, which
    // deletes the setting further down.
    if (req->RemoteDNS) {
        auto t = dns::NormalizeRemoteDNS(*req->RemoteDNS);
        if (!t) return Fail(400, t.error().message());
        target = *t;
    }
    if (req->PF || req->SysDNS || req->LanIf) {
        if (auto st = c_.Network.ApplyNetwork(*req, c_.DataDir, c_.PFPort); !st) return Fail(500, st.error().message());
        // Taken after the system work, so status reads do not wait for it, and reached just on
        // success, so the flags keep their old values after a failure. Fields not sent keep theirs
        // too.
        std::unique_lock lock(netMu_);
        if (req->PF) usePF_ = *req->PF;
        if (req->SysDNS) sysDNS_ = *req->SysDNS;
    }
    if (req->RemoteDNS) {
        // Stored before it is used, so that a restart keeps what was answered.
        auto st = target.empty() ? c_.Store.DeleteSetting("remote_dns") : c_.Store.SetSetting("remote_dns", target);
        if (!st) return Fail(500, st.error().message());
        if (c_.DNS) c_.DNS->Resolvers().SetRemoteDNS(target);
        // Answers obtained through the previous resolver must not outlive the change.
        c_.Cache.Flush();
        if (target.empty())
            base::logLine("remote dns forwarding disabled (local filtering active)");
        else
            base::logf("remote dns forwarding -> {}", target);
    }
    return NoContent();
}

net::Response Server::lists(const Call&) {
    auto rows = c_.Store.UserLists();
    if (!rows) return Fail(500, rows.error().message());
    return WriteJSON(store::toJson(*rows));
}

// The address is stored in its canonical form, and the rules are rebuilt after the store has
// accepted it; a refused write triggers no rebuild.
net::Response Server::addList(const Call& c) {
    std::string url;
    if (auto st = ReadBody(c.req.body, [&](BodyFields& f) { f.Text("url", url); }); !st)
        return Fail(400, st.error().message());
    auto canonical = store::CanonicalListURL(base::trim(url));
    if (!canonical) return Fail(400, "enter a full http(s) URL");
    if (auto st = c_.Store.AddList(*canonical); !st) return Fail(500, st.error().message());
    rebuild(false);
    return NoContent();
}

// Passes true where the edits of a list pass false, and answers with Accepted because the outcome
// of the rebuild is not part of the answer.
net::Response Server::refreshLists(const Call&) {
    rebuild(true);
    return Accepted();
}

// The id is read before the body, so a bad id decides the error when both are bad.
net::Response Server::patchList(const Call& c) {
    auto id = PathID(c.id);
    if (!id) return Fail(400, id.error().message());
    bool enabled = false;
    if (auto st = ReadBody(c.req.body, [&](BodyFields& f) { f.Bool("enabled", enabled); }); !st)
        return Fail(400, st.error().message());
    if (auto st = c_.Store.SetListEnabled(*id, enabled); !st) return Fail(500, st.error().message());
    rebuild(false);
    return NoContent();
}

net::Response Server::deleteList(const Call& c) {
    auto id = PathID(c.id);
    if (!id) return Fail(400, id.error().message());
    if (auto st = c_.Store.DeleteList(*id); !st) return Fail(500, st.error().message());
    rebuild(false);
    return NoContent();
}

}  // namespace wardlet::api
