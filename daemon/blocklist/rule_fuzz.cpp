// Fuzz target over the rule compiler: any text compiles or is refused with a message;
// a compiled rule has the shape its kind promises.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "blocklist/rule.hpp"

using namespace wardlet::blocklist;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool lowerCase(std::string_view s) {
    for (char c : s)
        if (c >= 'A' && c <= 'Z') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto rule = ParseRule(text);
    if (!rule) {
        check(!rule.error().message().empty());
        return 0;
    }
    check(!rule->pattern.empty() || rule->kind == RuleKind::Exact);
    check(rule->pattern.size() <= 256);
    switch (rule->kind) {
    case RuleKind::Exact:
        check(rule->expression == nullptr);
        check(lowerCase(rule->pattern));
        check(rule->pattern.find_first_of(" /:\\*") == std::string_view::npos);
        break;
    case RuleKind::Wildcard:
        check(rule->expression != nullptr && rule->expression->ok());
        check(lowerCase(rule->pattern));
        check(rule->pattern.find('*') != std::string_view::npos);
        {
            // The rule's own text, stars read as nothing, is a name it matches.
            std::string bare;
            for (char c : rule->pattern)
                if (c != '*') bare += c;
            check(RE2::PartialMatch(bare, *rule->expression));
        }
        break;
    case RuleKind::Regex:
        check(rule->expression != nullptr && rule->expression->ok());
        check(rule->pattern.front() == '/' && rule->pattern.back() == '/');
        break;
    }
    // Matching never fails on any name, however odd.
    if (rule->expression != nullptr) (void)RE2::PartialMatch(text, *rule->expression);
    return 0;
}
