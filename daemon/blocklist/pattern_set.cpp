#include "blocklist/pattern_set.hpp"

#include <algorithm>
#include <climits>

#include "base/log.hpp"

namespace wardlet::blocklist {
namespace {

// Room for the program and the lazily built automaton of some ten thousand
// wildcards; a budget, not an allocation.
constexpr std::int64_t kSetMemory = std::int64_t{64} << 20;

}  // namespace

PatternSet::PatternSet(std::vector<Pattern> patterns) : patterns_(std::move(patterns)) {
    if (patterns_.empty()) return;
    RE2::Options opts = patterns_.front()->options();
    opts.set_log_errors(false);
    opts.set_max_mem(kSetMemory);
    auto set = std::make_unique<RE2::Set>(opts, RE2::UNANCHORED);
    for (const Pattern& p : patterns_) {
        std::string error;
        // Every pattern compiled alone with the same options (ParseRule), so
        // it is added at its own index.
        if (set->Add(p->pattern(), &error) < 0) {
            base::logf("rule patterns: {} (matching {} patterns one by one)", error, patterns_.size());
            return;
        }
    }
    if (!set->Compile()) {
        base::logf("rule patterns: too large for one pass (matching {} patterns one by one)", patterns_.size());
        return;
    }
    set_ = std::move(set);
}

std::optional<std::string_view> PatternSet::match(std::string_view name,
                                                  std::span<const std::string_view> parents) const {
    if (patterns_.empty()) return std::nullopt;
    if (!set_) return matchEach(name, parents);
    // Reused per thread: a miss of the decision cache allocates nothing here.
    thread_local std::vector<int> hits;
    int best = INT_MAX;
    std::optional<std::string_view> text;
    auto consider = [&](std::string_view t) {
        hits.clear();
        RE2::Set::ErrorInfo info{};
        if (!set_->Match(t, &hits, &info)) return info.kind == RE2::Set::kNoError;
        // The lowest index is the first rule; a later text wins only with an
        // earlier rule, so each rule keeps the first text it matched.
        int first = *std::min_element(hits.begin(), hits.end());
        if (first < best) {
            best = first;
            text = t;
        }
        return true;
    };
    if (!consider(name)) return matchEach(name, parents);
    for (std::string_view s : parents) {
        if (best == 0) break;
        if (s != name && !consider(s)) return matchEach(name, parents);
    }
    return text;
}

std::optional<std::string_view> PatternSet::matchEach(std::string_view name,
                                                      std::span<const std::string_view> parents) const {
    for (const Pattern& re : patterns_) {
        if (RE2::PartialMatch(name, *re)) return name;
        for (std::string_view s : parents) {
            if (s != name && RE2::PartialMatch(s, *re)) return s;
        }
    }
    return std::nullopt;
}

RulePatterns::RulePatterns(const Rules& global) : global_(global) {
    for (const auto& [id, own] : global.Clients) {
        if (!own->BlockRe.empty() || !own->AllowRe.empty()) clients_.try_emplace(own.get(), *own);
    }
}

const ScopePatterns& RulePatterns::of(const Rules& own) const {
    if (clients_.empty()) return none_;
    auto it = clients_.find(&own);
    return it == clients_.end() ? none_ : it->second;
}

}  // namespace wardlet::blocklist
