/*
 * Pulls the policy bundle over HTTP, applies it to the local store and carries the changes into
 * the list manager, the resolvers and the answer cache. Run calls SyncOnce at once and then after
 * each interval. A 304 only renews the sync time, while a 200 is decoded, applied and then
 * recorded as the held revision. That revision is stored last, so a round that fails to decode or
 * apply keeps the old one and the next round asks for the bundle again. Status reads the same
 * state under mu_, which is not held during the transfer or the apply.
 */
#include "api/replica.hpp"

#include <fmt/format.h>

#include <mutex>

#include "base/log.hpp"
#include "base/stop_wait.hpp"
#include "base/strings.hpp"
#include "base/timefmt.hpp"
#include "blocklist/manager.hpp"
#include "blocklist/rule.hpp"
#include "dns/cache.hpp"
#include "dns/handler.hpp"
#include "dns/upstream_address.hpp"
#include "store/store.hpp"

namespace wardlet::api {

base::OrderedJson toJson(const SyncStatus& s) {
    base::OrderedJson j;
    j["role"] = "replica";
    j["primary_url"] = s.PrimaryURL;
    if (!s.Revision.empty()) j["revision"] = s.Revision;
    // Before the first success: the zero time, in the form clients parse.
    j["last_sync"] = s.LastSync == base::TimePoint{} ? std::string("0001-01-01T00:00:00Z")
                                                     : base::formatRFC3339Local(s.LastSync);
    if (!s.LastError.empty()) j["last_error"] = s.LastError;
    j["sync_count"] = s.SyncCount;
    return j;
}

bool EtagMatches(std::string_view header, std::string_view revision) {
    // Checked before the loop because "*" and a bare pair of quotes, which strips to nothing,
    // would otherwise match an empty revision.
    if (header.empty() || revision.empty()) return false;
    for (const auto& piece : base::splitTrimmed(header, ',')) {
        std::string_view p = piece;
        if (p.starts_with("W/")) p.remove_prefix(2);
        while (!p.empty() && p.front() == '"') p.remove_prefix(1);
        while (!p.empty() && p.back() == '"') p.remove_suffix(1);
        if (p == revision || p == "*") return true;
    }
    return false;
}

// Hands the error back so that a failing branch can record and return it in one expression. The
// revision and the last sync time stay as they were.
Error ReplicaSyncer::recordErr(Error e) {
    std::unique_lock lock(mu_);
    lastErr_ = e.message();
    return e;
}

SyncStatus ReplicaSyncer::Status() const {
    std::shared_lock lock(mu_);
    // Filled by position, so this order must follow the fields of SyncStatus; two swapped strings
    // would still compile.
    return SyncStatus{c_.PrimaryURL, revision_, lastSync_, lastErr_, syncCount_};
}

Result<ReplicaSyncer::Outcome> ReplicaSyncer::SyncOnce(const base::Context& ctx) {
    std::string base(base::trim(c_.PrimaryURL));
    while (!base.empty() && base.back() == '/') base.pop_back();
    // Returned without recordErr, so LastError does not change.
    if (base.empty()) return fail("sync primary URL is empty");
    std::string held;
    {
        std::shared_lock lock(mu_);
        held = revision_;
    }
    net::HttpGet get{.url = base + "/api/sync/bundle", .ctx = ctx.withTimeout(kTimeout)};
    if (auto tok = base::trim(c_.Token); !tok.empty()) get.headers.emplace_back("Authorization", "Bearer " + std::string(tok));
    if (!held.empty()) get.headers.emplace_back("If-None-Match", "\"" + held + "\"");

    std::string body;
    bool tooBig = false;
    int seen = 0;  // the status, also when the sink stops the transfer
    auto head = c_.Client.Get(get, [&](const net::HttpHead& h, std::string_view chunk) {
        seen = h.status;
        const std::size_t cap = h.status == 200 ? kMaxBundleBytes : 4096;
        // With 4000 bytes of an error page held, a chunk of 200 adds only 96 and ends the
        // transfer. The body never passes the cap, so the subtraction cannot wrap.
        if (body.size() + chunk.size() > cap) {
            body.append(chunk.substr(0, cap - body.size()));
            tooBig = true;
            return false;
        }
        body.append(chunk);
        return true;
    });
    // A transfer the sink cut short is not a network failure: it goes on with the status the sink
    // saw.
    if (!head && !tooBig) return std::unexpected(recordErr(head.error()));
    const int status = head ? head->status : seen;
    if (status == 304) {
        std::unique_lock lock(mu_);
        lastSync_ = c_.Clock.Now();
        lastErr_.clear();
        return Outcome{false, revision_};
    }
    // Only a bundle is useless when cut; a shortened error page still serves as the message below.
    if (tooBig && status == 200)
        return std::unexpected(recordErr(Error("decode sync bundle: bundle is larger than 16 MiB")));
    if (status != 200) {
        return std::unexpected(
            recordErr(Error(fmt::format("primary returned HTTP {}: {}", status, base::trim(body)))));
    }
    auto bundle = store::decodeSyncBundle(body);
    if (!bundle) return std::unexpected(recordErr(Error::wrap("decode sync bundle", bundle.error())));
    if (!c_.Store) return std::unexpected(recordErr(Error("no store to apply the bundle to")));
    store::SyncValidators validators{
        .Upstreams = [](const std::vector<std::string>& l) { return dns::NormalizeUpstreams(l); },
        .Rule = [](std::string_view r) -> Result<std::string> {
            auto p = blocklist::ParseRule(r);
            if (!p) return std::unexpected(p.error());
            return p->pattern;
        },
    };
    auto res = c_.Store->ApplySyncBundle(*bundle, validators);
    if (!res) return std::unexpected(recordErr(res.error()));

    if (c_.Mgr) {
        if (res->ListsChanged) c_.Mgr->SyncCatalog(ctx);
        // A failed refresh is only logged, since the store already holds the bundle and the round
        // counts as applied.
        if (auto st = c_.Mgr->Refresh(ctx, false); !st) base::logf("replica sync refresh: {}", st.error().message());
        c_.Mgr->SyncClients();
    }
    if (res->UpstreamsChanged && c_.DNS) {
        if (res->Upstreams)
            c_.DNS->Resolvers().SetUpstreams(*res->Upstreams);
        else if (!c_.DefaultUpstreams.empty())
            c_.DNS->Resolvers().SetUpstreams(c_.DefaultUpstreams);
    }
    if (res->LocalDNSChanged && c_.OnLocalDNSChange) c_.OnLocalDNSChange();
    // Flushed after the upstreams and the hook, so that answers cached under the old settings up
    // to then are dropped too.
    if (c_.Cache) c_.Cache->Flush();
    {
        std::unique_lock lock(mu_);
        revision_ = bundle->Revision;
        lastSync_ = c_.Clock.Now();
        lastErr_.clear();
        ++syncCount_;
    }
    // The revision is the primary's text: quoted, it cannot forge a line.
    base::logf("replica sync applied rev={} (rules={} lists={} categories={} clients={} listsChanged={})",
               base::quote(bundle->Revision), res->Rules, res->Lists, res->Categories, res->Clients, res->ListsChanged);
    return Outcome{true, bundle->Revision};
}

void ReplicaSyncer::Run(std::stop_token stop) {
    // Without the fallback, an interval of zero would leave no pause between rounds.
    const auto interval = c_.Interval > std::chrono::nanoseconds::zero() ? c_.Interval : std::chrono::seconds(30);
    base::Context ctx{stop};
    // An error after a stop request is not logged, as the stop itself can end the transfer.
    if (auto r = SyncOnce(ctx); !r && !stop.stop_requested())
        base::logf("replica initial sync ({}): {}", c_.PrimaryURL, r.error().message());
    while (base::SleepFor(stop, interval)) {
        if (auto r = SyncOnce(ctx); !r && !stop.stop_requested())
            base::logf("replica sync ({}): {}", c_.PrimaryURL, r.error().message());
    }
}

}  // namespace wardlet::api
