// Fuzz target over the rule compiler: any text compiles or is refused with a message;
// a compiled rule has the shape its kind promises.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "blocklist/rule.hpp"
#include "testing/fuzz_check.hpp"

using namespace wardlet::blocklist;

namespace {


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
        wardlet::testing::fuzzCheck(!rule.error().message().empty());
        return 0;
    }
    wardlet::testing::fuzzCheck(!rule->pattern.empty() || rule->kind == RuleKind::Exact);
    wardlet::testing::fuzzCheck(rule->pattern.size() <= 256);
    switch (rule->kind) {
    case RuleKind::Exact:
        wardlet::testing::fuzzCheck(rule->expression == nullptr);
        wardlet::testing::fuzzCheck(lowerCase(rule->pattern));
        wardlet::testing::fuzzCheck(rule->pattern.find_first_of(" /:\\*") == std::string_view::npos);
        break;
    case RuleKind::Wildcard:
        wardlet::testing::fuzzCheck(rule->expression != nullptr && rule->expression->ok());
        wardlet::testing::fuzzCheck(lowerCase(rule->pattern));
        wardlet::testing::fuzzCheck(rule->pattern.find('*') != std::string_view::npos);
        {
            // The rule's own text, stars read as nothing, is a name it matches.
            std::string bare;
            for (char c : rule->pattern)
                if (c != '*') bare += c;
            wardlet::testing::fuzzCheck(RE2::PartialMatch(bare, *rule->expression));
        }
        break;
    case RuleKind::Regex:
        wardlet::testing::fuzzCheck(rule->expression != nullptr && rule->expression->ok());
        wardlet::testing::fuzzCheck(rule->pattern.front() == '/' && rule->pattern.back() == '/');
        break;
    }
    // Matching never fails on any name, however odd.
    if (rule->expression != nullptr) (void)RE2::PartialMatch(text, *rule->expression);
    return 0;
}
