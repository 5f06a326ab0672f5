#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::blocklist {

enum class RuleKind { Exact = 0, Wildcard = 1, Regex = 2 };

// One user rule as compiled: the text to store, its kind and, for wildcards
// and expressions, the compiled matcher (safe to share between threads).
struct ParsedRule {
    std::string pattern;
    RuleKind kind = RuleKind::Exact;
    std::shared_ptr<const RE2> expression;
};

// Checks and compiles one allow or deny rule: an exact name, a wildcard such as
// "*.example.com", or a regular expression between slashes. The refusal texts
// are shown to users as they stand.
Result<ParsedRule> ParseRule(std::string_view text);

}  // namespace wardlet::blocklist
