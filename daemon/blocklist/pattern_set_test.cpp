/*
 * Checks PatternSet against rules written as users write them: patterns compiles them with
 * ParseRule, and matchOf returns the text reported, or "-" for no match. The tests cover
 * precedence between rules, agreement with plain RE2 matching and a set of thousands of rules.
 */
#include "blocklist/pattern_set.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocklist/rule.hpp"

namespace wardlet::blocklist {
namespace {

// A rule that fails to parse, or an exact one, which has no expression, is reported and left out,
// so no null pattern reaches the set.
std::vector<Pattern> patterns(const std::vector<std::string>& rules) {
    std::vector<Pattern> out;
    for (const auto& r : rules) {
        auto parsed = ParseRule(r);
        EXPECT_TRUE(parsed && parsed->expression) << r;
        if (parsed && parsed->expression) out.push_back(parsed->expression);
    }
    return out;
}

// The name and its parents that still hold a dot, longest first.
std::vector<std::string_view> parentsOf(std::string_view name) {
    // The name itself comes first in the result, and match has to skip it there. The views point
    // into the caller's name.
    std::vector<std::string_view> out;
    for (std::string_view s = name; s.find('.') != std::string_view::npos; s.remove_prefix(s.find('.') + 1))
        out.push_back(s);
    return out;
}

std::string matchOf(const PatternSet& set, std::string_view name) {
    auto parents = parentsOf(name);
    auto m = set.match(name, parents);
    // Copied to a string because the match is only a view.
    return m ? std::string(*m) : "-";
}

TEST(PatternSet, TheFirstRuleThatMatchesAnythingGivesTheFirstTextItMatches) {
    // The mix reaches every index: two expressions, "*.example" as a literal ending and "cdn*.net"
    // in the wildcard set.
    PatternSet set(patterns({"/^ads\\./", "*.example", "/tracker/", "cdn*.net"}));
    struct Row {
        const char* name;
        const char* want;
    };
    const Row rows[] = {
        // The first rule matches only a parent: it wins over the second,
        // which matches the name itself.
        {"x.ads.example", "ads.example"},
        {"ads.example", "ads.example"},
        {"www.example", "www.example"},
        {"a.b.tracker.org", "a.b.tracker.org"},
        {"tracker.a.b.org", "tracker.a.b.org"},
        {"cdn1.net", "cdn1.net"},
        {"img.cdn1.net", "img.cdn1.net"},
        {"Ads.Other.org", "Ads.Other.org"},  // expressions ignore case
        {"other.org", "-"},
        {"net", "-"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(matchOf(set, r.name), r.want) << r.name;
    }
    EXPECT_EQ(matchOf(PatternSet(), "ads.example"), "-");
}

TEST(PatternSet, WildcardsMatchAsTheirExpressionsDo) {
    // "*.cdn.example" has the ending ".cdn.example" with its dot, so "cdn.example" itself does not
    // match. "*" has an empty ending, and the "img" rule needs the wildcard set.
    const std::vector<std::string> rules = {"*ads.example", "*.cdn.example", "img*.media.*.example", "*"};
    struct Row {
        const char* name;
        std::vector<bool> matches;  // per rule alone
    };
    const Row rows[] = {
        {"xads.example", {true, false, false, true}},
        {"ads.example", {true, false, false, true}},
        {"cdn.example", {false, false, false, true}},
        {"a.b.cdn.example", {false, true, false, true}},
        {"img1.media.x.example", {false, false, true, true}},
        {"w.img1.media.x.y.example", {false, false, true, true}},
        {"ximg1.media.x.example", {false, false, false, true}},
        {"example", {false, false, false, true}},
    };
    for (const auto& r : rows) {
        for (std::size_t i = 0; i < rules.size(); ++i) {
            // One rule per set, so no other rule can hide a wrong answer. The table checks the
            // expression, and the expression then checks the set.
            auto p = patterns({rules[i]});
            bool direct = RE2::PartialMatch(r.name, *p[0]);
            EXPECT_EQ(direct, r.matches[i]) << rules[i] << " " << r.name;
            EXPECT_EQ(matchOf(PatternSet(p), r.name), direct ? r.name : "-") << rules[i] << " " << r.name;
        }
    }
}

TEST(PatternSet, ManyRulesMatchAsTheirOrderSays) {
    std::vector<std::string> rules;
    // These take places 0 to 2999, the expression 3000 and "*.example" 3001.
    for (int i = 0; i < 3000; ++i) rules.push_back(fmt::format("*.s{}.example", i));
    rules.push_back("/^deep\\./");
    rules.push_back("*.example");
    PatternSet set(patterns(rules));
    EXPECT_EQ(matchOf(set, "a.s2999.example"), "a.s2999.example");
    // Rule 17 wants a dot before "s17", so this match comes from the last rule.
    EXPECT_EQ(matchOf(set, "s17.example"), "s17.example");
    EXPECT_EQ(matchOf(set, "x.deep.s5.example"), "x.deep.s5.example");  // rule 5 matches the name
    // The last rule matches the name, but rule 3000 matches the parent and comes earlier, so the
    // parent is reported.
    EXPECT_EQ(matchOf(set, "x.deep.other.example"), "deep.other.example");
    EXPECT_EQ(matchOf(set, "other.example"), "other.example");
    EXPECT_EQ(matchOf(set, "other.org"), "-");
}

}  // namespace
}  // namespace wardlet::blocklist
