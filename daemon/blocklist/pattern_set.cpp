/*
 * Finds which of a scope's patterns, in rule order, matches a name or its parents. The constructor
 * sorts patterns into three indexes: literal endings in a hash map, other wildcards in an anchored
 * set and expressions in an unanchored one. match asks each in turn and keeps the lowest rule
 * number. If a set cannot be built or runs out of memory, matchEach gives the same answer by
 * trying the patterns singly.
 */
#include "blocklist/pattern_set.hpp"

#include <algorithm>
#include <climits>
#include <string>

#include "base/log.hpp"

namespace wardlet::blocklist {
namespace {

// What ParseRule puts around a wildcard's body.
constexpr std::string_view kWildcardHead = "^(?:.*\\.)?";
constexpr std::string_view kAnything = ".*";

// Room for a set's program and its lazily built automaton; a budget, not an
// allocation.
constexpr std::int64_t kSetMemory = std::int64_t{64} << 20;

// The body of a wildcard's expression, or nothing for an expression.
std::optional<std::string_view> wildcardBody(std::string_view expr) {
    // Told apart by text alone. ParseRule starts expressions with "(?i)", so they cannot begin
    // with this head; the head here and the one written there must stay identical.
    if (!expr.starts_with(kWildcardHead) || !expr.ends_with('$')) return std::nullopt;
    expr.remove_prefix(kWildcardHead.size());
    expr.remove_suffix(1);
    return expr;
}

// A body "*LITERAL" as its literal (wildcards quote only the dot).
std::optional<std::string> endingOf(std::string_view body) {
    if (!body.starts_with(kAnything)) return std::nullopt;
    body.remove_prefix(kAnything.size());
    // A second star needs real matching, so such a body goes to the wildcard set. The body ".*"
    // alone gives an empty literal, which every name ends with.
    if (body.find(kAnything) != std::string_view::npos) return std::nullopt;
    std::string literal;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Undoes the quoting: "ads\.example" becomes "ads.example".
        if (body[i] == '\\' && i + 1 < body.size()) ++i;
        literal += body[i];
    }
    return literal;
}

std::unique_ptr<RE2::Set> newSet(const RE2::Options& base, RE2::Anchor anchor) {
    RE2::Options opts = base;
    opts.set_log_errors(false);
    opts.set_max_mem(kSetMemory);
    return std::make_unique<RE2::Set>(opts, anchor);
}

}  // namespace

PatternSet::PatternSet(std::vector<Pattern> patterns) : patterns_(std::move(patterns)) {
    if (patterns_.empty()) return;
    // The sets take over the options the patterns were compiled with, so both ways of matching
    // agree.
    const RE2::Options& opts = patterns_.front()->options();
    wildcards_.set = newSet(opts, RE2::ANCHOR_BOTH);
    expressions_.set = newSet(opts, RE2::UNANCHORED);
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        const int at = static_cast<int>(i);
        std::string error;
        auto body = wildcardBody(patterns_[i]->pattern());
        if (body) {
            if (auto ending = endingOf(*body)) {
                // Read the size before the next line moves the string away.
                longestEnding_ = std::max(longestEnding_, ending->size());
                // try_emplace leaves an existing entry alone, so a repeated ending keeps its
                // earliest rule.
                endings_.try_emplace(std::move(*ending), at);
                continue;
            }
        }
        Indexed& into = body ? wildcards_ : expressions_;
        // Add numbers the patterns of a set from 0 upwards. order grows only after a successful
        // Add, so order[n] is the rule behind the set's number n.
        if (into.set->Add(body ? *body : std::string_view(patterns_[i]->pattern()), &error) < 0) {
            base::logf("rule patterns: {} (matching {} patterns one by one)", error, patterns_.size());
            oneByOne_ = true;
            return;
        }
        into.order.push_back(at);
    }
    for (Indexed* s : {&wildcards_, &expressions_}) {
        // An unused set becomes null, which lowest takes as "no match".
        if (s->order.empty()) {
            s->set.reset();
        } else if (!s->set->Compile()) {
            base::logf("rule patterns: too large for one pass (matching {} patterns one by one)",
                       patterns_.size());
            oneByOne_ = true;
            return;
        }
    }
}

bool PatternSet::lowest(const Indexed& s, std::string_view text, int& best) {
    if (!s.set) return true;
    // Reused per thread: a miss of the decision cache allocates nothing here.
    thread_local std::vector<int> hits;
    hits.clear();
    RE2::Set::ErrorInfo info{};
    // Match returns false both for no hit and for a failure; only the error kind tells them apart.
    if (!s.set->Match(text, &hits, &info)) return info.kind == RE2::Set::kNoError;
    for (int h : hits) best = std::min(best, s.order[static_cast<std::size_t>(h)]);
    return true;
}

std::optional<std::string_view> PatternSet::match(std::string_view name,
                                                  std::span<const std::string_view> parents) const {
    if (patterns_.empty()) return std::nullopt;
    if (oneByOne_) return matchEach(name, parents);
    // Wildcards report the name.
    int best = INT_MAX;
    if (!endings_.empty()) {
        // With "ads.example" (11 bytes) as longest ending, "x.ads.example" (13) is tried from byte
        // 2. The end position is included to look up the empty literal of "*".
        for (std::size_t i = name.size() > longestEnding_ ? name.size() - longestEnding_ : 0; i <= name.size(); ++i) {
            if (auto it = endings_.find(name.substr(i)); it != endings_.end()) best = std::min(best, it->second);
        }
    }
    // "img.cdn1.net" is tried whole, then as "cdn1.net", then as "net"; "cdn*.net" hits on the
    // second.
    for (std::string_view s = name;;) {
        if (!lowest(wildcards_, s, best)) return matchEach(name, parents);
        std::size_t dot = s.find('.');
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    std::optional<std::string_view> text;
    if (best != INT_MAX) text = name;
    // Expressions report the first text they match: a later text wins only
    // with an earlier rule.
    if (expressions_.set) {
        for (std::size_t i = 0; i <= parents.size(); ++i) {
            std::string_view t = i == 0 ? name : parents[i - 1];
            if (i > 0 && t == name) continue;
            int first = best;
            if (!lowest(expressions_, t, first)) return matchEach(name, parents);
            // Strictly lower, so a tie keeps the earlier text. With "/^ads\./" as rule 0 and
            // "*.example" as rule 1, "x.ads.example" first gets rule 1 and itself; its parent
            // "ads.example" then hits rule 0 and replaces both.
            if (first < best) {
                best = first;
                text = t;
            }
        }
    }
    return text;
}

std::optional<std::string_view> PatternSet::matchEach(std::string_view name,
                                                      std::span<const std::string_view> parents) const {
    // Rules form the outer loop because rule order outranks the order of texts.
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
        // Keyed by the address of the client's rules, not their content: of finds a client only
        // through the same object, and a copy would get the empty scope.
        if (!own->BlockRe.empty() || !own->AllowRe.empty()) clients_.try_emplace(own.get(), *own);
    }
}

const ScopePatterns& RulePatterns::of(const Rules& own) const {
    if (clients_.empty()) return none_;
    auto it = clients_.find(&own);
    return it == clients_.end() ? none_ : it->second;
}

}  // namespace wardlet::blocklist
