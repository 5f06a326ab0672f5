// Client enrollment: the public request, the administrator's approvals and
// new tokens.
#include <algorithm>

#include "api/answer.hpp"
#include "api/body.hpp"
#include "api/server.hpp"
#include "base/strings.hpp"
#include "blocklist/manager.hpp"
#include "model/norm_ip.hpp"
#include "store/store.hpp"

namespace wardlet::api {
namespace {

const char* const kUsage = R"(send {"id": "<8-64 hex chars>", "name": "..."})";

std::int64_t unixSeconds(Enrollment::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

// The order of the checks decides the answer. Those that need no enrollment state run before the
// lock; under it come the waiting token, the rate limit, revocation, an existing token and then
// the mode. A mode other than "off" and "approve" issues a token at once.
net::Response Server::enroll(const Call& c) {
    if (!auth_.HasToken()) return Fail(400, "this server does not use tokens");
    std::string id, name;
    // An unreadable body and a malformed id get the same usage text.
    if (auto st = ReadBody(c.req.body, [&](BodyFields& f) { f.Text("id", id).Text("name", name); });
        !st || !ValidClientID(id))
        return Fail(400, kUsage);
    const std::string mode = enrollMode();
    if (mode == "off") return Fail(403, "enrollment is disabled; ask the admin for a token");
    name = std::string(base::cutUTF8(base::trim(name), 64));
    // Normalised once here, because the waiting token, the rate limit and the pending entry all
    // compare addresses as plain strings.
    const std::string ip = model::NormIP(c.req.peerAddress.to_string());

    return enr_.With([&](Enrollment::State& s, Enrollment::TimePoint now) -> net::Response {
        // Before the rate limit, so a client polling for its approval is
        // never slowed down; only to the address whose request was approved.
        if (auto it = s.ready.find(id); it != s.ready.end() && it->second.ip == ip) {
            // The token is moved out before erase destroys its entry. It is handed over once: a
            // repeated request goes on to the checks below.
            std::string tok = std::move(it->second.tok);
            s.ready.erase(it);
            return WriteJSON(base::Json{{"token", tok}, {"client_id", id}});
        }
        if (auto it = s.last.find(ip); it != s.last.end() && now - it->second < Enrollment::kAttemptEvery)
            return Fail(429, "slow down");
        // Set before the store is asked, so attempts refused further down count too. One refused
        // as too fast does not: after an attempt at 0 s, one at 2 s fails and one at 3 s passes.
        s.last[ip] = now;
        if (auto r = c_.Store.IsRevoked(id); r && *r) return Fail(403, "access was revoked by the admin");
        if (auto h = c_.Store.HasToken(id); h && *h)
            return Fail(409, "already enrolled; ask the admin to issue a new token");
        if (mode == "approve") {
            auto pending = s.pend.find(id);
            // The approval hands the token to the address the admin saw: a
            // request from elsewhere must not take the entry over.
            if (pending != s.pend.end() && pending->second.IP != ip)
                return Fail(409, "enrollment pending from another address");
            // The limit applies to new ids; one already pending may repeat its request when the
            // table is full.
            if (pending == s.pend.end() && s.pend.size() >= Enrollment::kMaxPending)
                return Fail(429, "too many pending requests");
            // Repeating a request replaces the name and restarts the hour, so a client that keeps
            // polling does not age out.
            s.pend[id] = {name, ip, now};
            return WriteStatus(202, base::Json{{"status", "pending"}});
        }
        // The client is recorded first, since issuing a token for an unknown id fails with "not
        // found".
        if (auto t = c_.Store.TouchClient(id, name, ip); !t) return StoreFailure(t.error());
        auto tok = c_.Store.IssueToken(id);
        if (!tok) return StoreFailure(tok.error());
        c_.Mgr.SyncClients();
        return WriteJSON(base::Json{{"token", *tok}, {"client_id", id}});
    });
}

// The entries are copied under the lock and sorted after it is released. The map yields them by
// id, and the stable sort keeps that order for requests of the same time; the oldest comes first.
net::Response Server::listPending(const Call&) {
    auto entries = enr_.With([](Enrollment::State& s, Enrollment::TimePoint) {
        std::vector<std::pair<Enrollment::TimePoint, base::Json>> out;
        for (const auto& [id, p] : s.pend)
            out.push_back({p.At, base::Json{{"id", id}, {"name", p.Name}, {"ip", p.IP}, {"at", unixSeconds(p.At)}}});
        return out;
    });
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto arr = base::Json::array();
    for (auto& e : entries) arr.push_back(std::move(e.second));
    return WriteJSON(arr);
}

// The token is not shown to the administrator: it waits in ready for the client's next request
// from the recorded address. If a store call fails, the entry stays pending and can be approved
// again.
net::Response Server::approve(const Call& c) {
    return enr_.With([&](Enrollment::State& s, Enrollment::TimePoint now) -> net::Response {
        auto it = s.pend.find(c.id);
        if (it == s.pend.end()) return Fail(404, "not found");
        if (auto t = c_.Store.TouchClient(c.id, it->second.Name, it->second.IP); !t) return StoreFailure(t.error());
        auto tok = c_.Store.IssueToken(c.id);
        if (!tok) return StoreFailure(tok.error());
        // Must precede the erase, which invalidates the iterator the address is read through.
        s.ready[c.id] = {*tok, it->second.IP, now};
        s.pend.erase(it);
        c_.Mgr.SyncClients();
        return NoContent();
    });
}

// Answers 204 whether or not the id was pending, so denying twice does no harm.
net::Response Server::deny(const Call& c) {
    enr_.With([&](Enrollment::State& s, Enrollment::TimePoint) { return s.pend.erase(c.id); });
    return NoContent();
}

// Here the administrator gets the token in the reply, unlike approve, which leaves it for the
// client to fetch.
net::Response Server::issueToken(const Call& c) {
    auto tok = c_.Store.IssueToken(c.id);
    if (!tok) return StoreFailure(tok.error());
    // Streams opened with the old token end with it.
    c_.Hub.End("client:" + c.id);
    return WriteJSON(base::Json{{"token", *tok}});
}

}  // namespace wardlet::api
