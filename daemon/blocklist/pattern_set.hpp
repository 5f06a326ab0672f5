#pragma once

#include <re2/set.h>

#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "blocklist/rules.hpp"

namespace wardlet::blocklist {

// One scope's wildcards and expressions (deny or allow), matched in one pass
// per text: the cost of a match grows with the name and its parents, not with
// the number of patterns.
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
    // Each pattern in turn; used when the set could not be built or ran out
    // of memory.
    std::optional<std::string_view> matchEach(std::string_view name,
                                              std::span<const std::string_view> parents) const;

    std::vector<Pattern> patterns_;
    std::unique_ptr<RE2::Set> set_;  // null when empty or not built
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
