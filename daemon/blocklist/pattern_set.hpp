#pragma once

#include <re2/set.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocklist/rules.hpp"
#include "blocklist/string_map.hpp"

namespace wardlet::blocklist {

// One scope's wildcards and expressions (deny or allow), matched in a few
// passes per text: the cost of a match grows with the name and its parents,
// not with the number of patterns.
//
// A wildcard ("^(?:.*\.)?BODY$") matches a text exactly when BODY matches
// one of the text's dot-suffixes whole, and every text tried is a dot-suffix
// of the name, so a wildcard that matches anything matches the name: it
// reports the name. Wildcards "*LITERAL" are names ending with the literal
// (a hash lookup per ending); other wildcards, stripped of their prefix, go
// into one set tried on each dot-suffix. Expressions go into one set tried on
// the name and then each parent. A prefix loop in every pattern of one
// automaton would make each of its states as large as the pattern count.
class PatternSet {
public:
    PatternSet() = default;
    explicit PatternSet(std::vector<Pattern> patterns);
    PatternSet(PatternSet&&) noexcept = default;
    PatternSet& operator=(PatternSet&&) noexcept = default;

    // The first pattern in rule order that matches the name or one of its
    // parents gives the match: the name when it matches it, else the first
    // of the parents (longest first) that it matches.
    std::optional<std::string_view> match(std::string_view name,
                                          std::span<const std::string_view> parents) const;
    bool empty() const { return patterns_.empty(); }

private:
    // Patterns of one set, with each one's place in rule order.
    struct Indexed {
        std::unique_ptr<RE2::Set> set;
        std::vector<int> order;
    };
    // Lowers best to the first rule of the set that matches text; false
    // when the set ran out of memory.
    static bool lowest(const Indexed& s, std::string_view text, int& best);
    // Each pattern in turn; used when a set could not be built or ran out of
    // memory.
    std::optional<std::string_view> matchEach(std::string_view name,
                                              std::span<const std::string_view> parents) const;

    std::vector<Pattern> patterns_;
    StringMap<int> endings_;  // "*LITERAL" wildcards: the literal to its first rule
    std::size_t longestEnding_ = 0;
    Indexed wildcards_;    // the other wildcards, anchored, without their prefix
    Indexed expressions_;  // regular expressions as written
    bool oneByOne_ = false;
};

// One rule set's patterns, compiled.
struct ScopePatterns {
    PatternSet block;
    PatternSet allow;

    ScopePatterns() = default;
    explicit ScopePatterns(const Rules& r) : block(r.BlockRe), allow(r.AllowRe) {}
};

// A rule snapshot's patterns: the global scope's and each client's own,
// compiled once when the rules are installed.
class RulePatterns {
public:
    explicit RulePatterns(const Rules& global);
    const ScopePatterns& global() const { return global_; }
    // A client's, by its own rules (held by the global rules); an empty
    // scope for rules without patterns.
    const ScopePatterns& of(const Rules& own) const;

private:
    ScopePatterns global_;
    std::unordered_map<const Rules*, ScopePatterns> clients_;
    ScopePatterns none_;
};

}  // namespace wardlet::blocklist
