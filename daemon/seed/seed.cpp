/*
 * Fills a store with invented clients, rules, lists, settings, DNS queries and threat events. Seed
 * runs the steps one after another and stops at the first error, without undoing what earlier
 * steps wrote. A single Draw goes through seedQueries and then seedThreats, so adding, removing or
 * reordering a draw can change the rows that follow, threats included. Queries and threats are
 * counted as they are written, while clients, rules and lists are counted by reading them back at
 * the end.
 */
#include "seed/seed.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace wardlet::seed {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;

// Names and how often each is asked (a name listed twice comes twice as
// often). The blocked ones are the names the list server's "/ads.txt" lists.
constexpr std::array<std::string_view, 16> kAllowed = {
    "www.example.org",     "www.example.org",  "www.example.org",   "api.example.org",
    "api.example.org",     "cdn.example.org",  "cdn.example.org",   "mail.example.org",
    "news.example.org",    "shop.example.org", "video.example.org", "docs.example.org",
    "updates.example.org", "time.example.org", "chat.example.org",  "maps.example.org"};
constexpr std::array<std::string_view, 6> kBlocked = {"ads.example.net",     "ads.example.net",
                                                      "tracker.example.net", "pixel.example.net",
                                                      "metrics.example.net", "banner.example.net"};
constexpr std::array<std::string_view, 2> kUpstreams = {"192.0.2.53:53",
                                                        "https://dns.example.net/dns-query"};

// The rules and the two special ids below refer to these rows by the text of id, so changing an id
// means changing it there too.
struct SeedClient {
    std::string_view id;
    std::string_view name;
    std::string_view ip;
};
// Named devices; the markup in one name is there to be shown as text.
constexpr std::array<SeedClient, 6> kClients = {{
    {"c0ffee0000000001", "Living Room TV", "192.168.1.20"},
    {"c0ffee0000000002", "Alice's Laptop", "192.168.1.21"},
    {"c0ffee0000000003", "Kitchen Tablet", "192.168.1.22"},
    {"c0ffee0000000004", "Bob's Phone", "192.168.1.23"},
    {"c0ffee0000000005", "Old Desktop", "192.168.1.24"},
    {"c0ffee0000000006", "Guest <b>Room</b>", "192.168.1.25"},
}};
// Must be an id from kClients. This one (Bob's Phone) gets the token handed to the caller;
// kRevokedID (Old Desktop) gets a token and is then revoked.
constexpr std::string_view kEnrolledID = "c0ffee0000000004";
constexpr std::string_view kRevokedID = "c0ffee0000000005";
// Addresses without an owner become automatic clients.
constexpr std::array<std::string_view, 3> kLoose = {"192.168.1.50", "192.168.1.51", "fd00::52"};

// A global rule leaves client empty and the others name one id from kClients; seedRules turns this
// into a list of no or one client.
struct SeedRule {
    std::string_view domain;
    std::string_view kind;
    bool global;
    std::string_view client;  // empty: none
};
constexpr std::array<SeedRule, 6> kRules = {{
    {"safe.example.net", "allow", true, ""},
    {"social.example.org", "deny", true, ""},
    {"*.casino.example", "deny", true, ""},
    {"games.example.org", "deny", false, "c0ffee0000000003"},
    {"cdn.example.net", "allow", false, "c0ffee0000000004"},
    {"video.example.org", "deny", false, "c0ffee0000000001"},
}};

// apex is written out by hand and copied as it stands, so it has to be kept in step with domain.
struct Threat {
    std::string_view kind;
    std::string_view domain;
    std::string_view apex;
    std::string_view reason;
};
constexpr std::array<Threat, 5> kThreats = {{
    {"dga", "x7k2q9zr4m.example.net", "example.net", "random-looking label"},
    {"phishing", "login-examp1e-bank.example.com", "example.com", "brand look-alike"},
    {"tunneling", "a3f9c1.t.tunnel.example.net", "example.net", "long encoded labels"},
    {"beacon", "check.beacon.example.org", "example.org", "regular interval"},
    {"anomaly", "rare.anomaly.example.org", "example.org", "first seen on this network"},
}};

// Rows drawn from a fixed-seed generator; modulo keeps the draws the same
// whatever the standard library's distributions do.
class Draw {
  public:
    explicit Draw(std::uint64_t seed) : gen_(seed) {}
    // Gives 0 to n - 1; n must not be zero, as the modulo would be undefined.
    std::uint64_t below(std::uint64_t n) { return gen_() % n; }
    // below(100) gives 0 to 99, so chance(22) holds for 0 to 21, and 0 and 100 mean no and yes
    // without exception.
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
    template <class A>
    const typename A::value_type& pick(const A& a) {
        // Each position is equally likely, which is how a repeated name gets its weight. The array
        // must not be empty, and the reference is good only as long as the array.
        return a[below(a.size())];
    }

  private:
    std::mt19937_64 gen_;
};

// Decides blocked first, then cached, then forwarded. Of 100 queries about 22 are blocked, 35
// percent of the other 78 (about 27) are cached, and some 51 go to an upstream. The paths take
// five, six and seven draws, so changing a percentage also shifts the rows after it.
model::Query makeQuery(Draw& d, std::int64_t ms, const std::vector<std::string_view>& ips) {
    model::Query q;
    q.Time = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
    q.Client = std::string(d.pick(ips));
    const auto qtype = d.below(10);
    // 0 to 5 give A, 6 to 8 AAAA and 9 HTTPS: 60, 30 and 10 percent.
    q.QType = qtype < 6 ? "A" : qtype < 9 ? "AAAA" : "HTTPS";
    if (d.chance(22)) {
        q.Domain = std::string(d.pick(kBlocked));
        q.Blocked = true;
        // Between 0.05 and 0.499 ms; cached answers take 0.1 to 0.999 ms and forwarded ones 5 to
        // 79.999 ms.
        q.Millis = 0.05 + static_cast<double>(d.below(450)) / 1000;
        return q;
    }
    q.Domain = std::string(d.pick(kAllowed));
    if (d.chance(35)) {
        q.Cached = true;
        q.Millis = 0.1 + static_cast<double>(d.below(900)) / 1000;
        return q;
    }
    q.Upstream = std::string(d.pick(kUpstreams));
    q.Millis = 5 + static_cast<double>(d.below(75'000)) / 1000;
    return q;
}

// Busier by day (UTC) than by night.
int hourVolume(Draw& d, std::int64_t hourStartMs, int perHour) {
    const auto hod = (hourStartMs / kHourMs) % 24;
    // With perHour 30 the base is 42 from 07 to 22 and 12 otherwise, plus 0 to 10 drawn at random.
    // With perHour 1 the night base rounds down to 0, and the max lifts it to one query.
    const int base = hod >= 7 && hod <= 22 ? perHour * 7 / 5 : perHour * 2 / 5;
    return std::max(1,
                    base + static_cast<int>(d.below(static_cast<std::uint64_t>(perHour / 3 + 1))));
}

Result<std::int64_t> seedQueries(store::Store& st, Draw& d, const Config& cfg) {
    std::vector<std::string_view> ips;
    for (const auto& c : kClients) ips.push_back(c.ip);
    ips.insert(ips.end(), kLoose.begin(), kLoose.end());
    ips.push_back("127.0.0.1");

    std::vector<model::Query> batch;
    std::int64_t total = 0;
    // Counts and clears the batch even when the insert failed; the callers then return the error,
    // so that total is not used.
    auto flush = [&]() -> Status {
        if (batch.empty()) return {};
        auto st2 = st.InsertQueries(batch);
        total += static_cast<std::int64_t>(batch.size());
        batch.clear();
        return st2;
    };
    // The oldest hour is left out, so the daemon's retention keeps every row.
    for (std::int64_t h = std::int64_t{cfg.Days} * 24 - 2; h >= 0; --h) {
        const std::int64_t start = cfg.NowMs - (h + 1) * kHourMs;
        std::vector<std::int64_t> times(
            static_cast<std::size_t>(hourVolume(d, start, cfg.QueriesPerHour)));
        // Below one full hour, so a time stays inside its own hour and before NowMs.
        for (auto& t : times) t = start + static_cast<std::int64_t>(d.below(kHourMs));
        // All times of an hour are drawn and sorted before the first query is made, so rows go in
        // by rising time across hours and batches.
        std::sort(times.begin(), times.end());
        for (auto t : times) batch.push_back(makeQuery(d, t, ips));
        // Checked after a whole hour, so a batch may run over: at 30 per hour, with at most 52
        // rows an hour, it can reach 2099.
        if (batch.size() >= 2048) {
            if (auto s = flush(); !s) return fail(s.error());
        }
    }
    if (auto s = flush(); !s) return fail(s.error());
    // Only the addresses without a row in kClients; the named devices were already entered by
    // seedClients.
    std::unordered_set<std::string> loose;
    for (auto ip : kLoose) loose.emplace(ip);
    loose.emplace("127.0.0.1");
    st.NoteClients(loose);
    return total;
}

Status seedClients(store::Store& st, Seeded& out) {
    for (const auto& c : kClients) {
        if (auto r = st.TouchClient(c.id, c.name, c.ip); !r) return fail(r.error());
    }
    // Comes after the loop, since the token is for an id the loop has just entered.
    auto token = st.IssueToken(kEnrolledID);
    if (!token) return fail(token.error());
    out.ClientID = std::string(kEnrolledID);
    out.ClientToken = *token;
    // The token itself is dropped and only a failure matters. Issuing comes before revoking, so
    // the client ends up as one that had a token and lost its access.
    if (auto t = st.IssueToken(kRevokedID); !t) return fail(t.error());
    if (auto s = st.SetRevoked(kRevokedID, true); !s) return s;
    out.RevokedClientID = std::string(kRevokedID);
    return {};
}

Status seedRules(store::Store& st) {
    for (const auto& r : kRules) {
        std::vector<std::string> clients;
        if (!r.client.empty()) clients.emplace_back(r.client);
        if (auto id = st.UpsertRule(r.domain, r.kind, r.global, clients); !id)
            return fail(id.error());
    }
    return {};
}

// The lists of a new database point off this machine: they are replaced.
Status seedLists(store::Store& st, const std::string& base) {
    // The result is a vector of its own, so deleting lists in the store does not disturb the loop
    // over it.
    auto all = st.Lists();
    if (!all) return fail(all.error());
    for (const auto& l : *all) {
        if (auto s = st.DeleteList(l.ID); !s) return s;
    }
    for (auto path : {"/ads.txt", "/trackers.txt", "/missing.txt", "/seasonal.txt"}) {
        if (auto s = st.AddList(base + path); !s) return s;
    }
    // Read again to learn the ids of the lists just added, as SetListEnabled needs an id and the
    // loop above knows only paths.
    auto added = st.Lists();
    if (!added) return fail(added.error());
    for (const auto& l : *added) {
        if (l.URL.ends_with("/seasonal.txt")) {
            if (auto s = st.SetListEnabled(l.ID, false); !s) return s;
        }
    }
    return {};
}

Result<std::int64_t> seedThreats(store::Store& st, Draw& d, const Config& cfg) {
    constexpr int kEvents = 36;
    constexpr int kRecent = 6;  // within the last day, for the day's counts
    // With 30 days this is 718 hours. The older events lie 24 to 718 hours back, which keeps them
    // inside the stretch the queries cover.
    const std::int64_t span = std::int64_t{cfg.Days} * 24 * kHourMs - 2 * kHourMs;
    std::vector<std::int64_t> times;
    for (int i = 0; i < kEvents - kRecent; ++i)
        times.push_back(
            cfg.NowMs - 24 * kHourMs -
            static_cast<std::int64_t>(d.below(static_cast<std::uint64_t>(span - 24 * kHourMs))));
    for (int i = 0; i < kRecent; ++i)
        times.push_back(cfg.NowMs - static_cast<std::int64_t>(d.below(23 * kHourMs)));
    // Sorted before the index is used below, so the kinds take turns in order of time. With 36
    // events and five kinds, the first kind comes eight times and the others seven.
    std::sort(times.begin(), times.end());
    for (std::size_t i = 0; i < times.size(); ++i) {
        const auto& t = kThreats[i % kThreats.size()];
        // Braced initialisers run in the order written, so the client is drawn before the score;
        // swapping the fields would change the data.
        store::ThreatEvent e{.TS = times[i],
                             .Domain = std::string(t.domain),
                             .Apex = std::string(t.apex),
                             .Client = std::string(d.pick(kClients).ip),
                             .Kind = std::string(t.kind),
                             .Score = 35 + static_cast<int>(d.below(64)),
                             .Reasons = {std::string(t.reason)}};
        // Scores run from 35 to 98, and a high one wins over the patterns by index. Otherwise
        // events 3, 10, 17, 24 and 31 are dismissed, 5, 12, 19, 26 and 33 are blocked, and the
        // rest keep the defaults of ThreatEvent.
        if (e.Score >= 90) {
            e.Action = "auto_blocked";
            e.Status = "resolved";
        } else if (i % 7 == 3) {
            e.Action = "dismissed";
            e.Status = "dismissed";
        } else if (i % 7 == 5) {
            e.Action = "blocked";
            e.Status = "resolved";
        }
        // Independent of the action above: nine events carry a verdict, from 1 to 33 in steps of
        // four.
        if (i % 4 == 1) e.AIVerdict = "likely malicious: " + std::string(t.reason);
        if (auto id = st.InsertThreatEvent(e); !id) return fail(id.error());
    }
    return static_cast<std::int64_t>(times.size());
}

Status seedAI(store::Store& st, const std::string& baseURL) {
    const std::pair<std::string_view, std::string_view> settings[] = {{"ai_provider", "openai"},
                                                                      {"ai_base_url", baseURL},
                                                                      {"ai_model", "test-model"},
                                                                      {"ai_api_key", "test-key"}};
    for (const auto& [k, v] : settings) {
        if (auto s = st.SetSetting(k, v); !s) return s;
    }
    return {};
}

template <class T>
Result<std::int64_t> countOf(Result<std::vector<T>> r) {
    // Passes a failed read on as an error, so it cannot be mistaken for a count of zero.
    if (!r) return fail(r.error());
    return static_cast<std::int64_t>(r->size());
}

}  // namespace

base::OrderedJson toJson(const Seeded& s) {
    return {{"queries", s.Queries},
            {"clients", s.Clients},
            {"rules", s.Rules},
            {"lists", s.Lists},
            {"threats", s.Threats},
            {"client_id", s.ClientID},
            {"client_token", s.ClientToken},
            {"revoked_client_id", s.RevokedClientID}};
}

Result<Seeded> Seed(store::Store& st, const Config& cfg) {
    Draw d(cfg.Seed);
    Seeded out;
    auto wrap = [](const Error& e) { return fail(Error::wrap("seed", e)); };
    // Clients go in before the rules that name them.
    if (auto s = seedClients(st, out); !s) return wrap(s.error());
    if (auto s = seedRules(st); !s) return wrap(s.error());
    if (!cfg.ListBase.empty()) {
        if (auto s = seedLists(st, cfg.ListBase); !s) return wrap(s.error());
    }
    if (!cfg.AIBaseURL.empty()) {
        if (auto s = seedAI(st, cfg.AIBaseURL); !s) return wrap(s.error());
    }
    // The optional steps above take nothing from d, so turning lists or AI on or off leaves
    // queries and threats the same.
    auto queries = seedQueries(st, d, cfg);
    if (!queries) return wrap(queries.error());
    out.Queries = *queries;
    auto threats = seedThreats(st, d, cfg);
    if (!threats) return wrap(threats.error());
    out.Threats = *threats;
    // Taken after all the writing, since seedQueries also notes clients. These are the store's own
    // totals, which need not equal the table sizes.
    auto clients = countOf(st.Clients());
    auto rules = countOf(st.Rules());
    auto lists = countOf(st.Lists());
    if (!clients) return wrap(clients.error());
    if (!rules) return wrap(rules.error());
    if (!lists) return wrap(lists.error());
    out.Clients = *clients;
    out.Rules = *rules;
    out.Lists = *lists;
    return out;
}

}  // namespace wardlet::seed
