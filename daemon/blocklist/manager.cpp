/*
 * Turns the stored lists, rules and category states into the snapshot the matcher works with. Run
 * repeats two steps: SyncCatalog passes category feeds to the store, then Refresh reads the lists,
 * loads their domains into the gravity store, compiles a new snapshot and swaps it in. load picks
 * the source of one list, and download streams it to disk and parser together. mu_ is held for a
 * whole Refresh, downloads included, while the catalog has a lock of its own.
 */
#include "blocklist/manager.hpp"

#include <cstdio>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/stop_wait.hpp"
#include "base/strings.hpp"
#include "blocklist/embedded.hpp"
#include "blocklist/parse.hpp"
#include "blocklist/rule.hpp"

namespace wardlet::blocklist {
namespace {

constexpr auto kDownloadTimeout = std::chrono::seconds(120);
constexpr auto kDefaultInterval = std::chrono::hours(24);

std::int64_t unixSeconds(const base::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
}

// The temporary download file, removed unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    // Also covers every early return in download: without a successful renameTo the partial file
    // is deleted.
    ~TempFile() {
        close();
        if (!kept_) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }
    bool open() {
        f_ = std::fopen(path_.c_str(), "wb");  // 0666 before the umask
        return f_ != nullptr;
    }
    bool isOpen() const { return f_ != nullptr; }
    void write(std::string_view s) {
        if (f_) std::fwrite(s.data(), 1, s.size(), f_);
    }
    void close() {
        if (f_) std::fclose(f_);  // a close failure is not ours to report
        f_ = nullptr;
    }
    // Closes first, so buffered bytes reach the file before it takes the target's name. The rename
    // replaces an older copy in one step; if it fails, kept_ stays false and the destructor
    // removes the temporary file.
    Status renameTo(const std::filesystem::path& target) {
        close();
        std::error_code ec;
        std::filesystem::rename(path_, target, ec);
        if (ec) return fail("rename " + path_.string() + " " + target.string() + ": " + ec.message());
        kept_ = true;
        return {};
    }

private:
    std::filesystem::path path_;
    std::FILE* f_ = nullptr;
    bool kept_ = false;
};

// Creates the client's entry on first use. The returned pointer shares the object in the map, so
// what is added through it ends up in the snapshot.
std::shared_ptr<Rules> ownRules(StringMap<std::shared_ptr<Rules>>& clients, const std::string& id) {
    auto& slot = clients[id];
    if (!slot) slot = std::make_shared<Rules>();
    return slot;
}

}  // namespace

// The store, gravity store, matcher and any clock or client passed in are held by reference or
// pointer, so they must outlive the Manager.
Manager::Manager(Config config)
    : store_(config.store),
      gravity_(config.gravity),
      matcher_(config.matcher),
      dir_(std::move(config.dir)),
      client_(config.client),
      catalogURL_(std::move(config.catalogURL)),
      clock_(config.clock ? *config.clock : base::systemClock()) {
    if (!client_) defaultClient_ = std::make_unique<net::CurlHttpClient>();
}

net::HttpClient& Manager::http() { return client_ ? *client_ : *defaultClient_; }

// The first refresh is not forced, so it prefers list copies already on disk to downloads. A
// forced one follows at once if a list is out of date, and then one per interval until ctx stops.
void Manager::Run(const base::Context& ctx, std::chrono::nanoseconds interval) {
    // Run does not report a failed refresh (the store could not be read): the
    // current snapshot stays in force and the next tick tries again.
    auto refresh = [&](bool force) { (void)Refresh(ctx, force); };
    // Goes before the refresh, which reads its lists from the store the feeds are synced to.
    SyncCatalog(ctx);
    refresh(false);
    if (interval <= std::chrono::nanoseconds::zero()) interval = kDefaultInterval;
    if (stale(interval)) refresh(true);

    auto next = std::chrono::steady_clock::now() + interval;
    while (base::SleepUntil(ctx.stop, next)) {
        // Counted from the planned time, not from the end of the work, so a refresh that takes
        // five minutes does not push later ones back.
        next += interval;
        SyncCatalog(ctx);
        refresh(true);
    }
}

// True if an enabled list was never updated or is older than the interval. With 24 hours, an age
// of 86401 seconds is stale and 86400 is not. If the lists cannot be read the answer is false.
bool Manager::stale(std::chrono::nanoseconds interval) {
    auto lists = store_.Lists();
    if (!lists) return false;
    auto limit = std::chrono::duration_cast<std::chrono::seconds>(interval).count();
    std::int64_t now = unixSeconds(clock_);
    for (const auto& l : *lists) {
        if (l.Enabled && (l.Updated == 0 || now - l.Updated > limit)) return true;
    }
    return false;
}

// Without force, only enabled lists missing from the gravity store are loaded; with force every
// enabled list is. A failing list is logged and the rest go on, while a failed read of the store
// returns before the swap and leaves the matcher's snapshot as it was.
Status Manager::Refresh(const base::Context& ctx, bool force) {
    std::lock_guard lock(mu_);
    auto lists = store_.Lists();
    if (!lists) return fail(lists.error());
    auto loadedOr = gravity_.Loaded();
    if (!loadedOr) return fail(loadedOr.error());
    // A result that cannot be stored leaves the previous one; the list's
    // domains are in place either way.
    auto record = [](const List& l, const Status& st) {
        if (!st) base::logf("blocklist {}: record result: {}", l.URL, st.error().message());
    };
    auto& loaded = *loadedOr;

    std::set<std::int64_t> seen;
    for (const List& l : *lists) {
        seen.insert(l.ID);
        bool isLoaded = loaded.contains(l.ID);
        if (l.Enabled && isLoaded && !force) continue;
        if (!l.Enabled) {
            if (!isLoaded) continue;
            if (auto st = gravity_.Remove(l.ID); !st) {
                base::logf("gravity remove {}: {}", l.ID, st.error().message());
            }
            // Dropped from the map even if the removal failed, so the list's count stays out of
            // the snapshot's total.
            loaded.erase(l.ID);
            continue;
        }

        LoadOutcome out = load(ctx, force, l);
        if (out.notModified && isLoaded) {
            record(l, store_.TouchListUpdated(l.ID));
            continue;
        }
        if (!out.error.empty()) base::logf("blocklist {}: {}", l.URL, out.error);
        // Starts from the count already loaded: if a list with 5000 domains fails to download, its
        // old domains stay in place and 5000 is recorded next to the error.
        std::int64_t n = isLoaded ? loaded[l.ID] : 0;
        std::string errText = out.error;
        if (out.set && !out.set->empty()) {
            // Read before the set is moved away; n takes it over only once Replace has succeeded.
            auto size = static_cast<std::int64_t>(out.set->size());
            // Handed over, so the parsed names are gone once stored.
            DomainSet names = std::move(*out.set);
            out.set.reset();
            if (auto st = gravity_.Replace(l.ID, std::move(names)); !st) {
                base::logf("gravity replace {}: {}", l.ID, st.error().message());
                errText = st.error().message();
            } else {
                n = size;
                loaded[l.ID] = n;
            }
        }
        // A built-in copy used after a failed download carries an error text, so it takes the
        // other branch and the error is recorded.
        if (out.seeded && errText.empty()) {
            base::logf("blocklist {}: seeded {} domains from embedded default list", l.URL, n);
            record(l, store_.SeedListCount(l.ID, n));
        } else {
            record(l, store_.UpdateListResultWithMeta(l.ID, n, out.etag, out.lastModified, errText));
        }
    }

    std::vector<std::int64_t> gone;
    // What is loaded but no longer among the store's lists, enabled or not, belongs to a deleted
    // list. Taking it out of the map keeps it out of the snapshot's count.
    for (auto it = loaded.begin(); it != loaded.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        gone.push_back(it->first);
        it = loaded.erase(it);
    }
    // Left behind, a deleted list's domains wait for the next refresh to try again.
    if (auto st = gravity_.RemoveLists(gone); !st) {
        base::logf("gravity remove deleted lists: {}", st.error().message());
    }

    auto rules = store_.Rules();
    if (!rules) return fail(rules.error());
    auto states = store_.CategoryStates();
    if (!states) return fail(states.error());

    Rules snapshot = compile(*lists, loaded, *rules, *states);
    // The sizes for the log line are taken now because Swap receives the snapshot by move.
    std::size_t block = snapshot.Block.size(), allow = snapshot.Allow.size();
    std::size_t blockRe = snapshot.BlockRe.size(), allowRe = snapshot.AllowRe.size();
    std::size_t clients = snapshot.Clients.size();
    std::int64_t gravitySize = snapshot.GravitySize;

    SyncClients();
    matcher_.Swap(std::move(snapshot));
    // Runs with mu_ still held, so the callback must not call Refresh: the mutex is not recursive.
    if (OnRefresh) OnRefresh();
    base::logf(
        "rules ready: {} gravity domains, {} global exact deny, {} global allow, {}+{} global "
        "patterns, {} clients with own rules/categories",
        gravitySize, block, allow, blockRe, allowRe, clients);
    return {};
}

// Builds the snapshot from its arguments alone. Lists and rules go either to the global part or to
// each client they name; both ways of reaching a client share one entry through ownRules.
Rules Manager::compile(const std::vector<List>& lists,
                       const std::map<std::int64_t, std::int64_t>& loaded,
                       const std::vector<Rule>& rules,
                       const CategoryStateMap& states) {
    Rules global;
    StringMap<std::shared_ptr<Rules>> clients;
    // Sums every loaded list, scoped ones too: lists of 1000 and 500 domains give 1500 even if the
    // second applies to a single client.
    for (const auto& [id, count] : loaded) global.GravitySize += count;

    for (const List& l : lists) {
        if (!l.Enabled || !loaded.contains(l.ID)) continue;
        // A list without a category, or whose category has no stored state, counts as global.
        auto st = l.Category.empty() ? states.end() : states.find(l.Category);
        if (st == states.end() || st->second.Global) {
            global.GlobalListIDs.push_back(l.ID);
            continue;
        }
        // A scoped category without clients blocks for nobody.
        global.HasScopedLists = true;
        for (const auto& c : st->second.Clients) ownRules(clients, c)->ExtraListIDs.push_back(l.ID);
    }

    for (const Rule& r : rules) {
        auto parsed = ParseRule(r.Domain);
        // One bad rule is skipped, so it cannot keep the others from taking effect.
        if (!parsed) {
            base::logf("skipping invalid rule {}: {}", base::quote(r.Domain), parsed.error().message());
            continue;
        }
        // Any kind other than "allow" is treated as a block rule.
        bool allow = r.Kind == "allow";
        auto place = [&](Rules& into) {
            if (parsed->kind == RuleKind::Exact) {
                (allow ? into.Allow : into.Block).insert(parsed->pattern);
            } else {
                (allow ? into.AllowRe : into.BlockRe).push_back(parsed->expression);
            }
        };
        if (r.Global) {
            place(global);
        } else {
            // A rule that is not global and names no clients ends up nowhere.
            for (const auto& c : r.Clients) place(*ownRules(clients, c));
        }
    }
    for (auto& [id, own] : clients) global.Clients.emplace(id, std::move(own));
    return global;
}

// nullopt means the file could not be opened; a file without usable names gives an empty set
// instead.
std::optional<DomainSet> Manager::readCached(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    return Parse(in);
}

// Unforced, the order is cached copy, built-in list, network. Forced, the network comes first and
// the other two are fallbacks whose outcome also carries the download error. The built-in list
// serves the default URL only.
Manager::LoadOutcome Manager::load(const base::Context& ctx, bool force, const List& list) {
    auto cacheFile = dir_ / (std::to_string(list.ID) + ".txt");
    bool isDefault = list.URL == DefaultListURL;
    auto embedded = [&]() -> std::optional<DomainSet> {
        if (!isDefault) return std::nullopt;
        auto set = ParseEmbeddedDefaultList();
        if (!set || set->empty()) return std::nullopt;
        return std::move(*set);
    };

    if (!force) {
        if (auto set = readCached(cacheFile)) {
            // The fields are set, ETag, Last-Modified, notModified, seeded and error. The stored
            // validators are passed back, so recording the result does not lose them.
            return {std::move(set), list.ETag, list.LastModified, false, false, {}};
        }
        // Validators are left empty since this copy did not come from the server; with none
        // stored, a later request goes out without conditions and gets a full body.
        if (auto set = embedded()) return {std::move(set), {}, {}, false, true, {}};
    }

    // A list with a count of 0 is requested without conditions, so the server has no cause to
    // answer 304.
    bool conditional = force && list.Count != 0;
    std::vector<std::string> addrs{list.URL};
    for (auto& m : GetCatalog()->Mirrors(list.URL)) addrs.push_back(std::move(m));

    std::string lastErr;
    for (std::size_t i = 0; i < addrs.size(); ++i) {
        // Mirrors get no validators and are asked for a full copy.
        bool withMeta = conditional && i == 0;
        auto r = download(ctx, addrs[i], cacheFile, withMeta ? list.ETag : std::string(),
                          withMeta ? list.LastModified : std::string());
        if (!r) {
            lastErr = r.error().message();
            continue;
        }
        // The server's answer ends the search; no file is read, since Refresh keeps the domains
        // already loaded.
        if (r->outcome == Downloaded::Outcome::NotModified) {
            return {std::nullopt, list.ETag, list.LastModified, true, false, {}};
        }
        return {std::move(r->set), std::move(r->etag), std::move(r->lastModified), false, false, {}};
    }

    // Reached when every address failed; lastErr is from the last one tried.
    if (auto set = readCached(cacheFile)) {
        return {std::move(set), list.ETag, list.LastModified, false, false,
                lastErr + " (using cached copy)"};
    }
    if (auto set = embedded()) {
        return {std::move(set), {}, {}, false, true, lastErr + " (using embedded default list)"};
    }
    return {std::nullopt, list.ETag, list.LastModified, false, false, lastErr};
}

// Writes each chunk to a temporary file and feeds it to the parser as it arrives, so the body is
// never held whole. The cached copy is replaced only after a 200 answer that yielded at least one
// name.
Result<Manager::Downloaded> Manager::download(const base::Context& ctx, const std::string& url,
                                              const std::filesystem::path& cacheFile,
                                              const std::string& etag,
                                              const std::string& lastModified) {
    net::HttpGet req{url, {}, ctx.withTimeout(kDownloadTimeout)};
    if (!etag.empty()) req.headers.emplace_back("If-None-Match", etag);
    if (!lastModified.empty()) req.headers.emplace_back("If-Modified-Since", lastModified);

    TempFile tmp(cacheFile.string() + ".tmp");
    ListParser parser;
    std::size_t total = 0, drained = 0;
    // Why the body sink ended the transfer early, if it did.
    enum class Stop { No, CannotCreate, TooBig, ParserDone } stop = Stop::No;
    // Kept outside the sink because head holds no value when the transfer ends in an error, and
    // the status is still needed then.
    int status = 0;
    auto head = http().Get(req, [&](const net::HttpHead& h, std::string_view chunk) {
        status = h.status;
        if (h.status != 200) {
            // Only the status matters; a long error page is not read to its end.
            drained += chunk.size();
            // Stops once 65536 bytes of the error page have come in; the status check after the
            // transfer then reports the HTTP code.
            return drained < 64 * 1024;
        }
        // The file is created with the first chunk of a 200 body, so a 304 or an error answer does
        // not write one.
        if (!tmp.isOpen()) {
            std::error_code ec;
            if (std::filesystem::create_directories(dir_, ec)) {
                std::filesystem::permissions(dir_, std::filesystem::perms(0755), ec);
            }
            if (!tmp.open()) {
                stop = Stop::CannotCreate;
                return false;
            }
        }
        // Limit: 100 MiB and one byte; reaching it means the body is too big.
        std::size_t room = kMaxListBytes + 1 - total;
        if (chunk.size() >= room) {
            stop = Stop::TooBig;
            return false;
        }
        total += chunk.size();
        tmp.write(chunk);
        if (!parser.Feed(chunk)) {
            stop = Stop::ParserDone;  // the copy holds what the parser read
            return false;
        }
        return true;
    });

    // The sink's own reasons are checked before head, so they are reported instead of a general
    // transfer error.
    if (stop == Stop::TooBig) {
        return fail(fmt::format("list exceeds {} MiB safety limit", kMaxListBytes >> 20));
    }
    if (stop == Stop::CannotCreate) return fail("create " + cacheFile.string() + ".tmp: cannot open");
    if (!head) {
        if (status != 0 && status != 200) return fail(fmt::format("HTTP {}", status));
        // A parser that wants no more input is not a failure: what it has read so far is used.
        if (stop != Stop::ParserDone) return fail(head.error());
    }
    int code = head ? head->status : status;
    if (code == 304) return Downloaded{.outcome = Downloaded::Outcome::NotModified};
    if (code != 200) return fail(fmt::format("HTTP {}", code));

    tmp.close();
    DomainSet set = parser.Finish();
    // Returning here drops the temporary file, so a page without names cannot overwrite a good
    // cached copy.
    if (set.empty()) return fail("no domains found in list");
    if (auto st = tmp.renameTo(cacheFile); !st) return fail(st.error());
    // If the parser ended the transfer and head holds an error, both validators stay empty and the
    // next request is unconditional.
    return Downloaded{.outcome = Downloaded::Outcome::Fresh,
                      .set = std::move(set),
                      .etag = head ? head->header("ETag") : std::string(),
                      .lastModified = head ? head->header("Last-Modified") : std::string()};
}

// A remote catalog that cannot be loaded leaves the current one in use. The feeds are synced in
// every case, also without a catalog URL, and a failure in one category does not stop the rest.
void Manager::SyncCatalog(const base::Context& ctx) {
    if (!catalogURL_.empty()) {
        auto cat = LoadRemoteCatalog(ctx, &http(), catalogURL_);
        if (!cat) {
            base::logf("category catalog refresh: {} (keeping current catalog)", cat.error().message());
        } else {
            std::size_t n = cat->Categories().size();
            *catalog_.lock() = std::make_shared<const Catalog>(std::move(*cat));
            base::logf("category catalog updated ({} categories)", n);
        }
    }
    auto cat = GetCatalog();
    for (const auto& c : cat->Categories()) {
        if (auto st = store_.SyncCategoryFeeds(c.ID, c.FeedURLs()); !st) {
            base::logf("sync category {} feeds: {}", c.ID, st.error().message());
        }
    }
}

// If the addresses cannot be read, the matcher keeps the table it has.
void Manager::SyncClients() {
    auto ips = store_.ClientIPs();
    if (!ips) return;
    ClientTable table;
    for (auto& [addr, id] : *ips) table.emplace(addr, id);
    matcher_.SetClientIPs(std::move(table));
}

std::shared_ptr<const Catalog> Manager::GetCatalog() {
    // The shared lock is released at the end of this initialisation; held any longer, it would
    // block the exclusive lock taken below.
    if (auto held = *catalog_.lockShared()) return held;
    // Built without a lock, so readers do not wait; two callers may both build one, and the later
    // one is thrown away.
    auto built = std::make_shared<const Catalog>(DefaultCatalog());
    auto cat = catalog_.lock();
    // Checked again because another thread may have put a catalog in place meanwhile, perhaps a
    // remote one, which the default must not replace.
    if (!*cat) *cat = std::move(built);
    return *cat;
}

}  // namespace wardlet::blocklist
