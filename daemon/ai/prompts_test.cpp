/*
 * Pins the prompts character for character and runs the reply helpers on clean, wrapped and
 * unusable input. The extractJSON cases are rows of a table, each run as its own named test; the
 * rest are plain tests.
 */
#include "ai/prompts.hpp"

#include <gtest/gtest.h>

namespace wardlet::ai {
namespace {

// The expected text is a raw string, so quotes need no escapes and line breaks count. Its lines
// start at the left margin because any indentation would become part of the text compared.
TEST(PromptsTest, ExplanationSystemPromptIsTwelveLines) {
    EXPECT_EQ(kExplainSystemPrompt, R"(You are a concise DNS security & privacy analyst for a network ad/threat wardlet.
Respond ONLY with valid JSON matching this exact schema (no markdown, no extra text):
{
  "summary": "1-2 plain sentences explaining what this domain is used for",
  "vendor": "owning company or organization, or Unknown",
  "category": "one of: Essential, CDN, Analytics & Telemetry, Advertising, Social, Streaming, Gaming, Malware/C2, Phishing, Unknown",
  "risk_level": "one of: safe, tracker, suspicious, malicious",
  "breakage_risk": "one of: low, medium, high",
  "breakage_note": "brief note on what breaks if blocked, or Safe to block",
  "recommended_action": "one of: allow, block, monitor",
  "confidence": 85
})");
}

// The recommendation object is one long line here but two literals in the source; a stray newline
// at that join would fail this test.
TEST(PromptsTest, DigestSystemPromptIsTenLines) {
    EXPECT_EQ(kDigestSystemPrompt, R"(You are a concise home/office network DNS security advisor.
Analyze the anonymized DNS summary JSON and respond ONLY with valid JSON matching:
{
  "headline": "one crisp sentence summarizing network health",
  "risk_posture": "one of: low, moderate, elevated, high",
  "highlights": ["3 to 5 concise bullet observations"],
  "recommendations": [
    {"title": "short action title", "description": "why it matters", "action": "block|allow|review", "domain": "optional domain"}
  ]
})");
}

// The user prompt ends in a full stop after the brace and the system prompt does not.
TEST(PromptsTest, HealthCheckPrompts) {
    EXPECT_EQ(kHealthSystemPrompt, R"(Return JSON only: {"status":"ok"})");
    EXPECT_EQ(kHealthUserPrompt, R"(Health check. Respond with {"status":"ok"}.)");
}

// One case: name becomes part of the test's name, text is the reply and want the expected result.
struct ExtractRow {
    const char* name;
    const char* text;
    const char* want;
    // GoogleTest finds this friend by argument-dependent lookup and prints the row's name in place
    // of its raw bytes.
    friend void PrintTo(const ExtractRow& r, std::ostream* os) { *os << r.name; }
};

class ExtractJSONTest : public ::testing::TestWithParam<ExtractRow> {};

// extractJSON returns a std::string, so the comparison with want is by content and not by pointer.
TEST_P(ExtractJSONTest, Extracts) { EXPECT_EQ(extractJSON(GetParam().text), GetParam().want); }

// The last two rows cover the fallback. In "} then {" the opening brace is at 7 and the closing
// one at 0, so there is no span and the trimmed text comes back. The names may hold only letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Texts, ExtractJSONTest,
                         ::testing::Values(ExtractRow{"Bare", R"({"a":1})", R"({"a":1})"},
                                           ExtractRow{"ProseAndFences", "Sure!\n```json\n{\"a\":{\"b\":2}}\n```\nDone.",
                                                      R"({"a":{"b":2}})"},
                                           ExtractRow{"NoBraceTrimmed", "  no json here \n", "no json here"},
                                           ExtractRow{"CloseBeforeOpen", " } then { ", "} then {"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first case needs both trimming and lower-casing to match. An empty value matches no entry,
// so "low" in the last case comes from the fallback.
TEST(NormalizeEnumTest, KnownValuesLowerCasedOthersFallBack) {
    EXPECT_EQ(normalizeEnum("  Malicious ", "suspicious", {"safe", "malicious"}), "malicious");
    EXPECT_EQ(normalizeEnum("evil", "suspicious", {"safe", "malicious"}), "suspicious");
    EXPECT_EQ(normalizeEnum("", "low", {"low", "high"}), "low");
}

}  // namespace
}  // namespace wardlet::ai
