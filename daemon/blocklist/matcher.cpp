#include "blocklist/matcher.hpp"

#include <algorithm>
#include <array>

#include "blocklist/parse.hpp"

namespace wardlet::blocklist {
namespace {

constexpr std::size_t kMaxSuffixes = 16;

// A short text built on the stack; DNS names fit, longer input spills to the
// heap.
class TextBuf {
public:
    void append(std::string_view s) {
        if (!heap_.empty() || len_ + s.size() > sizeof buf_) {
            if (heap_.empty()) heap_.assign(buf_, len_);
            heap_.append(s);
            return;
        }
        std::copy(s.begin(), s.end(), buf_ + len_);
        len_ += s.size();
    }
    void appendLower(std::string_view s) {
        std::size_t start = size();
        append(s);
        char* p = (heap_.empty() ? buf_ : heap_.data()) + start;
        char* end = p + s.size();
        for (; p != end; ++p) {
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
        }
    }
    std::string_view view() const {
        return heap_.empty() ? std::string_view(buf_, len_) : std::string_view(heap_);
    }

private:
    std::size_t size() const { return heap_.empty() ? len_ : heap_.size(); }
    char buf_[320];  // left uninitialised: only len_ bytes are ever read
    std::size_t len_ = 0;
    std::string heap_;
};

std::string_view stripDot(std::string_view name) {
    if (name.ends_with('.')) name.remove_suffix(1);
    return name;
}

std::string normalise(std::string_view name) {
    TextBuf b;
    b.appendLower(stripDot(name));
    return std::string(b.view());
}

// The name and its parents that still hold a dot, longest first; of more than
// 16 only the 16 shortest.
struct Suffixes {
    std::array<std::string_view, kMaxSuffixes> items;
    std::size_t count = 0;
    std::span<const std::string_view> all() const { return {items.data(), count}; }
};

Suffixes suffixesOf(std::string_view name) {
    // One pass over the dots: each dot ends a label, and the suffix that
    // begins at that label still holds a dot. The last 16 starts are kept.
    std::array<std::size_t, kMaxSuffixes> starts;
    std::size_t n = 0;
    std::size_t start = 0;
    for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
        starts[n++ % kMaxSuffixes] = start;
        start = dot + 1;
    }
    Suffixes out;
    out.count = std::min(n, kMaxSuffixes);
    for (std::size_t i = 0; i < out.count; ++i) out.items[i] = name.substr(starts[(n - out.count + i) % kMaxSuffixes]);
    return out;
}

// The name or its first parent (down to the last label) in the set.
std::optional<std::string_view> walkMatch(const StringSet& set, std::string_view name) {
    if (set.empty()) return std::nullopt;
    for (std::string_view s = name;;) {
        if (set.find(s) != set.end()) return s;
        std::size_t dot = s.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        s.remove_prefix(dot + 1);
    }
}

bool allowed(const Rules& r, const ScopePatterns& p, std::string_view name, const Suffixes& suf) {
    return walkMatch(r.Allow, name) || p.allow.match(name, suf.all());
}

// Client-scoped cache key: id "|" name.
struct ClientKey {
    TextBuf buf;
    ClientKey(std::string_view id, std::string_view name) {
        buf.append(id);
        buf.append("|");
        buf.append(name);
    }
};

}  // namespace

std::optional<std::vector<std::string>> DynamicAdMatchedSubdomains(std::string_view name) {
    std::string norm = normalise(name);
    std::vector<std::string_view> labels;
    for (std::string_view s = norm;;) {
        std::size_t dot = s.find('.');
        labels.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    if (labels.size() != 4 && labels.size() != 5) return std::nullopt;
    if (labels[1] != "stg" || labels[0].size() != 1 || labels[0][0] < '0' || labels[0][0] > '9') {
        return std::nullopt;
    }
    std::string parent = norm.substr(labels[0].size() + 1);
    return std::vector<std::string>{std::move(norm), std::move(parent)};
}

Matcher::Matcher(const GravityLookup* gravity, const base::Clock& clock, std::size_t runTimeLimit)
    : gravity_(gravity),
      clock_(clock),
      snap_(compiled(std::make_shared<const Rules>())),
      ips_(std::make_shared<const ClientTable>()),
      automatic_(runTimeLimit),
      dynamic_(runTimeLimit) {}

std::shared_ptr<const Matcher::Snapshot> Matcher::compiled(std::shared_ptr<const Rules> rules) {
    auto patterns = std::make_shared<const RulePatterns>(*rules);
    return std::make_shared<const Snapshot>(
        Snapshot{std::move(rules), std::move(patterns), std::make_shared<DecisionCache>()});
}

std::shared_ptr<const Matcher::Snapshot> Matcher::fresh(const Snapshot& cur) {
    return std::make_shared<const Snapshot>(Snapshot{cur.rules, cur.patterns, std::make_shared<DecisionCache>()});
}

// What Check and Exempt both settle first: the name in lower case, the
// client's id and own rules, and whether the switch or a pause lets
// everything through.
struct Matcher::Subject {
    TextBuf nameBuf;
    std::string_view name;
    std::string_view clientID;
    const Snapshot* snap = nullptr;
    const Rules* own = nullptr;
    bool passes = false;  // blocking is off or the client is paused
};

void Matcher::subject(Subject& s, std::string_view rawName, std::string_view clientAddr) {
    if (!enabled_.load(std::memory_order_acquire)) {
        noticeTimedEnd();
        if (!enabled_.load(std::memory_order_acquire)) {
            s.passes = true;
            return;
        }
    }
    // Names nearly always arrive in lower case: copy only when one is not.
    s.name = stripDot(rawName);
    if (std::any_of(s.name.begin(), s.name.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        s.nameBuf.appendLower(s.name);
        s.name = s.nameBuf.view();
    }

    const ClientTable* ips = ips_.read();
    if (!ips->empty()) {
        if (auto it = ips->find(clientAddr); it != ips->end()) s.clientID = it->second;
    }
    if (!s.clientID.empty() && npaused_.load(std::memory_order_acquire) > 0 && ClientPause(s.clientID).paused) {
        s.passes = true;
        return;
    }
    s.snap = snap_.read();
    if (!s.clientID.empty() && !s.snap->rules->Clients.empty()) {
        if (auto it = s.snap->rules->Clients.find(s.clientID); it != s.snap->rules->Clients.end()) {
            s.own = it->second.get();
        }
    }
}

bool Matcher::Exempt(std::string_view rawName, std::string_view clientAddr) {
    Subject s;
    subject(s, rawName, clientAddr);
    if (s.passes) return true;
    Suffixes suf = suffixesOf(s.name);
    const RulePatterns& p = *s.snap->patterns;
    return allowed(*s.snap->rules, p.global(), s.name, suf) ||
           (s.own && allowed(*s.own, p.of(*s.own), s.name, suf));
}

bool Matcher::Check(std::string_view rawName, std::string_view clientAddr) {
    Subject subj;
    subject(subj, rawName, clientAddr);
    if (subj.passes) return false;
    const std::string_view name = subj.name;
    const std::string_view clientID = subj.clientID;
    const Snapshot* snap = subj.snap;
    const Rules* own = subj.own;

    TextBuf keyBuf;
    if (own) {
        keyBuf.append(clientID);
        keyBuf.append("|");
        keyBuf.append(name);
    }
    std::string_view key = own ? keyBuf.view() : name;
    if (auto hit = snap->cache->get(key)) return *hit;
    bool blocked = decide(*snap, own, name, clientID);
    snap->cache->admit(key, blocked);
    return blocked;
}

bool Matcher::decide(const Snapshot& snap, const Rules* own, std::string_view name,
                     std::string_view clientID) {
    const Rules& global = *snap.rules;
    DecisionCache& cache = *snap.cache;
    Suffixes suf = suffixesOf(name);

    const ScopePatterns& globalRe = snap.patterns->global();
    const ScopePatterns* ownRe = own ? &snap.patterns->of(*own) : nullptr;
    if (allowed(global, globalRe, name, suf) || (own && allowed(*own, *ownRe, name, suf))) return false;

    for (std::size_t i = 1; i < suf.count; ++i) {
        if (own && cache.heldBlocked(ClientKey(clientID, suf.items[i]).buf.view())) return true;
        if (cache.heldBlocked(suf.items[i])) return true;
    }

    if (auto m = walkMatch(global.Block, name)) {
        if (*m != name) cache.put(*m, true);
        return true;
    }
    for (const RunTimeBlocks* added : {&automatic_, &dynamic_}) {
        if (auto m = added->walkMatch(name)) {
            if (*m != name) cache.put(*m, true);
            return true;
        }
    }
    if (own) {
        if (auto m = walkMatch(own->Block, name)) {
            if (*m != name) cache.put(ClientKey(clientID, *m).buf.view(), true);
            return true;
        }
    }

    if (gravity_) {
        bool listed;
        if (global.HasScopedLists) {
            if (own && !own->ExtraListIDs.empty()) {
                std::vector<std::int64_t> ids = global.GlobalListIDs;
                ids.insert(ids.end(), own->ExtraListIDs.begin(), own->ExtraListIDs.end());
                listed = gravity_->HasIn(suf.all(), ids);
            } else {
                listed = gravity_->HasIn(suf.all(), global.GlobalListIDs);
            }
        } else {
            listed = gravity_->Has(suf.all());
        }
        if (listed) return true;
    }

    if (auto m = globalRe.block.match(name, suf.all())) {
        if (*m != name) cache.put(*m, true);
        return true;
    }

    // Cheap test first: the pattern begins with one digit and ".stg.".
    bool maybeDynamic = name.size() > 6 && name[0] >= '0' && name[0] <= '9' &&
                        name.substr(1, 5) == ".stg.";
    if (auto names = maybeDynamic ? DynamicAdMatchedSubdomains(name) : std::nullopt) {
        blockDynamic(*names);
        return true;
    }

    if (own) {
        if (auto m = ownRe->block.match(name, suf.all())) {
            if (*m != name) cache.put(ClientKey(clientID, *m).buf.view(), true);
            return true;
        }
    }
    return false;
}

void Matcher::Swap(Rules rules) {
    // The rebuild read the automatic blocks back from the store; those not
    // stored yet go with the old rules. Cleared first, so no Check decides
    // with the new rules and the old blocks together.
    automatic_.clear();
    snap_.store(compiled(std::make_shared<const Rules>(std::move(rules))));
}

void Matcher::FlushDecisions() {
    for (;;) {
        auto cur = snap_.load();
        if (snap_.compareExchange(cur, fresh(*cur))) return;
    }
}

void Matcher::ReleaseDecisions() { snap_.load()->cache->release(); }

void Matcher::AddBlock(std::span<const std::string> names) {
    std::vector<std::string> added;
    {
        auto cur = snap_.load();
        for (const std::string& n : names) {
            std::string norm = normalise(n);
            // Run-time names become global exact rules, stored and kept across
            // rebuilds, so they must be names a list could hold: never a
            // registry suffix such as co.uk, never a pattern.
            if (norm.empty() || !listMayTake(norm) || cur->rules->Block.contains(norm)) continue;
            if (automatic_.insert(norm)) added.push_back(std::move(norm));
        }
    }
    if (added.empty()) return;
    // A fresh cache: answers cached for names below the new ones were decided
    // without them.
    FlushDecisions();

    std::shared_ptr<const std::function<void(std::string_view)>> hook;
    {
        std::lock_guard lock(hookMu_);
        hook = onBlock_;
    }
    if (hook) {
        for (const std::string& n : added) (*hook)(n);
    }
}

void Matcher::blockDynamic(std::span<const std::string> names) {
    // Any client can send such a name, so it blocks only the hosts the
    // pattern describes, only for this run, and never reaches the store.
    bool added = false;
    for (const std::string& n : names) {
        if (listMayTake(n) && dynamic_.insert(n)) added = true;
    }
    if (added) FlushDecisions();
}

bool Matcher::Denies(std::string_view name) const {
    std::string norm = normalise(name);
    return walkMatch(snap_.load()->rules->Block, norm) || automatic_.walkMatch(norm) ||
           dynamic_.walkMatch(norm);
}

void Matcher::SetOnBlock(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(hookMu_);
    if (hook) {
        onBlock_ = std::make_shared<const std::function<void(std::string_view)>>(std::move(hook));
    } else {
        onBlock_.reset();
    }
}

void Matcher::SetClientIPs(ClientTable table) {
    ips_.store(std::make_shared<const ClientTable>(std::move(table)));
}

std::string Matcher::ClientOf(std::string_view addr) const {
    auto table = ips_.load();
    auto it = table->find(addr);
    return it == table->end() ? std::string() : it->second;
}

bool Matcher::Enabled() {
    noticeTimedEnd();
    return enabled_.load(std::memory_order_acquire);
}

void Matcher::SetEnabled(bool on) {
    std::lock_guard lock(mu_);
    until_ = TimePoint{};
    untilTicks_.store(0, std::memory_order_release);
    enabled_.store(on, std::memory_order_release);
}

void Matcher::DisableFor(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    enabled_.store(false, std::memory_order_release);
    until_ = clock_.Now() + std::chrono::duration_cast<TimePoint::duration>(d);
    // A zero tick count means "none"; an end exactly at the epoch is moved by
    // one tick.
    auto ticks = until_.time_since_epoch().count();
    untilTicks_.store(ticks == 0 ? 1 : ticks, std::memory_order_release);
}

TimePoint Matcher::Until() {
    noticeTimedEnd();
    std::lock_guard lock(mu_);
    return until_;
}

void Matcher::noticeTimedEnd() {
    auto ticks = untilTicks_.load(std::memory_order_acquire);
    if (ticks == 0 || clock_.Now().time_since_epoch().count() < ticks) return;
    std::lock_guard lock(mu_);
    if (until_ == TimePoint{} || clock_.Now() < until_) return;
    until_ = TimePoint{};
    untilTicks_.store(0, std::memory_order_release);
    enabled_.store(true, std::memory_order_release);
}

void Matcher::PauseClient(std::string_view clientID, std::chrono::nanoseconds d) {
    Pause p;
    if (d <= std::chrono::nanoseconds::zero()) {
        p.forever = true;
    } else {
        p.until = clock_.Now() + std::chrono::duration_cast<TimePoint::duration>(d);
    }
    std::unique_lock lock(pmu_);
    pauses_.insert_or_assign(std::string(clientID), p);
    npaused_.store(static_cast<std::int32_t>(pauses_.size()), std::memory_order_release);
}

void Matcher::ResumeClient(std::string_view clientID) {
    std::unique_lock lock(pmu_);
    if (auto it = pauses_.find(clientID); it != pauses_.end()) pauses_.erase(it);
    npaused_.store(static_cast<std::int32_t>(pauses_.size()), std::memory_order_release);
}

Matcher::PauseState Matcher::ClientPause(std::string_view clientID) {
    {
        std::shared_lock lock(pmu_);
        auto it = pauses_.find(clientID);
        if (it == pauses_.end()) return {};
        if (it->second.forever) return {TimePoint{}, true};
        if (clock_.Now() < it->second.until) return {it->second.until, true};
    }
    // Expired. The shared lock is gone before the exclusive one is taken (a
    // shared_mutex cannot be upgraded); the removal checks again, since a new
    // pause may have come in between.
    removeExpiredPause(clientID);
    return {};
}

void Matcher::removeExpiredPause(std::string_view clientID) {
    std::unique_lock lock(pmu_);
    auto it = pauses_.find(clientID);
    if (it == pauses_.end() || it->second.forever || clock_.Now() < it->second.until) return;
    pauses_.erase(it);
    npaused_.store(static_cast<std::int32_t>(pauses_.size()), std::memory_order_release);
}

std::int64_t Matcher::Size() const {
    auto rules = snap_.load()->rules;
    return static_cast<std::int64_t>(rules->Block.size() + automatic_.size() + dynamic_.size()) + rules->GravitySize;
}

std::shared_ptr<const Rules> Matcher::CurrentRules() const { return snap_.load()->rules; }

std::vector<std::string> Matcher::AutomaticBlocks() const { return automatic_.names(); }

std::vector<std::string> Matcher::DynamicBlocks() const { return dynamic_.names(); }

std::optional<bool> Matcher::CachedDecision(std::string_view key) const {
    return snap_.load()->cache->get(key);
}

}  // namespace wardlet::blocklist
