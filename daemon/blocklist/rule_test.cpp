/*
 * Pins down what ParseRule accepts, how it normalises a rule and the exact words it refuses one
 * with. A table runs exact names, wildcards and slash-wrapped expressions through the parser and
 * compares the stored pattern, the kind and the source text of the compiled matcher. Two further
 * tests use matchers through RE2::PartialMatch, an unanchored search, so any anchoring has to come
 * from the compiled expression itself. The last concern is an expression that does not compile,
 * which must be refused with a reason.
 */
#include "blocklist/rule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wardlet::blocklist {
namespace {

// The table compares these texts in full, so a change of wording in the parser has to be made here
// as well.
constexpr const char* kExactMsg =
    "enter a domain like example.com, a wildcard like *.example.com, or a /regex/";
constexpr const char* kWildcardMsg =
    "wildcards may only contain letters, digits, - . _ and *; wrap regexes in /slashes/";
constexpr const char* kLengthMsg = "rule must be 1-256 characters";

struct RuleCase {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
    std::string pattern;
    RuleKind kind = RuleKind::Exact;
    // When this is empty the matcher's source text is not compared, as in the regex rows.
    std::string expression;  // for wildcards
};

TEST(ParseRule, Table) {
    // Blanks and a final dot are dropped before the rule is judged empty, so " . " gets the length
    // message. In a wildcard each dot is escaped, each star becomes .* and an optional parent
    // prefix goes in front: track* gives ^(?:.*\.)?track.*$. The NUL row passes its length of 16,
    // since a plain literal would end at the NUL.
    const std::vector<RuleCase> cases = {
        {"empty", "", kLengthMsg},
        {"blank", "   ", kLengthMsg},
        {"too long", std::string(257, 'a'), kLengthMsg},
        {"longest", std::string(256, 'a'), "", std::string(256, 'a')},
        {"regex", "/ads[0-9]+\\./", "", "/ads[0-9]+\\./", RuleKind::Regex},
        {"regex trimmed", "  /^ads$/ ", "", "/^ads$/", RuleKind::Regex},
        {"single slash", "/", kExactMsg},
        {"two slashes", "//", kExactMsg},
        {"wildcard", "*.Example.NET.", "", "*.example.net", RuleKind::Wildcard,
         "^(?:.*\\.)?.*\\.example\\.net$"},
        {"wildcard middle", "ads*.example", "", "ads*.example", RuleKind::Wildcard,
         "^(?:.*\\.)?ads.*\\.example$"},
        {"wildcard end", "track*", "", "track*", RuleKind::Wildcard, "^(?:.*\\.)?track.*$"},
        {"wildcard bad char", "ads?.example.net*", kWildcardMsg},
        {"url", "https://ads.example.net/path", kExactMsg},
        {"space", "a b", kExactMsg},
        {"colon", "ads.example.net:443", kExactMsg},
        {"backslash", "ads\\example", kExactMsg},
        {"the root alone", ".", kLengthMsg},
        {"the root with blanks", " . ", kLengthMsg},
        {"NUL", std::string("ads\0.example.net", 16), kExactMsg},
        {"line feed", "ads.example.net\nevil.example", kExactMsg},
        {"carriage return", "ads\r.example.net", kExactMsg},
        {"tab inside", "ads\t.example.net", kExactMsg},
        {"escape byte", "ads\x1b[31m.example.net", kExactMsg},
        {"delete byte", "ads\x7f.example.net", kExactMsg},
        {"control byte in a wildcard", "*.ads\x01.example", kExactMsg},
        {"control byte in a regex", "/ads\n/", kExactMsg},
        {"blanks around are trimmed", "\t ads.example.net \n", "", "ads.example.net"},
        {"exact", "Ads.Example.Net.", "", "ads.example.net"},
        {"single label", "localhost", "", "localhost"},
        {"underscore", "_dmarc.example.net", "", "_dmarc.example.net"},
    };
    for (const auto& c : cases) {
        auto r = ParseRule(c.text);
        if (!c.error.empty()) {
            // A fatal check, because the next line reads the error of a refused result; a failure
            // ends the whole table.
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        EXPECT_EQ(r->pattern, c.pattern) << c.name;
        EXPECT_EQ(r->kind, c.kind) << c.name;
        // Checks both directions: an exact name has no matcher, and the other two kinds must have
        // one.
        EXPECT_EQ(r->expression == nullptr, c.kind == RuleKind::Exact) << c.name;
        if (!c.expression.empty()) {
            EXPECT_EQ(r->expression->pattern(), c.expression) << c.name;
        }
    }
}

TEST(ParseRule, RegexIsCaseInsensitiveAndUnanchored) {
    auto r = ParseRule("/ads[0-9]+\\./");
    ASSERT_TRUE(r);
    EXPECT_TRUE(RE2::PartialMatch("ADS12.example.net", *r->expression));
    // At least one digit has to stand between "ads" and the dot, so this name fails where ADS12.
    // matches.
    EXPECT_FALSE(RE2::PartialMatch("ads.example.net", *r->expression));
}

TEST(ParseRule, RegexCompileError) {
    auto r = ParseRule("/ads(/");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("invalid regex: ")) << r.error().message();
    EXPECT_GT(r.error().message().size(), std::string("invalid regex: ").size());
}

TEST(ParseRule, WildcardMatchesSubdomainsOnly) {
    auto r = ParseRule("*.ads.example");
    ASSERT_TRUE(r);
    EXPECT_TRUE(RE2::PartialMatch("x.ads.example", *r->expression));
    EXPECT_TRUE(RE2::PartialMatch("a.b.ads.example", *r->expression));
    // The dot after the star is required: here nothing precedes "ads", and in xads.example an x
    // stands where that dot must be.
    EXPECT_FALSE(RE2::PartialMatch("ads.example", *r->expression));
    EXPECT_FALSE(RE2::PartialMatch("xads.example", *r->expression));
}

}  // namespace
}  // namespace wardlet::blocklist
