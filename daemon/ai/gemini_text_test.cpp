/*
 * Checks extractGeminiText against a table of reply bodies, each with the text or the exact error
 * message it must give. The rows pin down which source wins when several hold text, what is
 * skipped, and how errors are worded. A body that is not JSON has its own test, because only the
 * start of that message is fixed here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/complete.hpp"
#include "base/strings.hpp"

namespace wardlet::ai {
namespace {

// An empty error means that the row expects success; otherwise text is not looked at, so the error
// rows leave it empty.
struct GeminiRow {
    const char* name;
    std::string body;
    std::string text;   // expected text, when error is empty
    std::string error;  // expected error message
    // GoogleTest finds this by argument-dependent lookup and shows the row's name in failures in
    // place of the struct's contents.
    friend void PrintTo(const GeminiRow& r, std::ostream* os) { *os << r.name; }
};

class GeminiTextTest : public ::testing::TestWithParam<GeminiRow> {};

TEST_P(GeminiTextTest, Extracts) {
    const auto& row = GetParam();
    auto got = extractGeminiText(row.body);
    if (row.error.empty()) {
        // An assertion that ends the test, because reading *got without a value would be
        // undefined.
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(*got, row.text);
    } else {
        ASSERT_FALSE(got.has_value()) << *got;
        EXPECT_EQ(got.error().message(), row.error);
    }
}

// The 300 letters push the body past the 240 bytes that an error quotes, and no member holds text,
// so the empty-response error is reached.
const std::string kLongBody = R"({"status":"failed","pad":")" + std::string(300, 'z') + R"("})";

// Rows whose body has two sources show their order, such as a step's "s" beating an output's "o".
// In EmptyBodyQuotedAndCut the body is wrapped in blanks and a newline, yet the expected quote
// starts at the brace: trimming comes before the cut. The closing lambda makes row names part of
// the test names, so they must be unique and are best kept to letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Replies, GeminiTextTest,
    ::testing::Values(
        GeminiRow{"OutputTextWins", R"({"output_text":"  top  ","outputs":[{"type":"text","text":"other"}]})", "top", ""},
        GeminiRow{"CandidatesOnly", R"({"candidates":[{"content":{"parts":[{"text":" cand "},{"text":"x"}]}}]})",
                  "cand", ""},
        GeminiRow{"StepsSkipThoughtsAndJoinModelOutputBlocks",
                  R"({"output_text":"  ","steps":[{"type":"thought","text":"hmm"},)"
                  R"({"type":"model_output","model_output":{"content":[{"type":"text","text":"one"},)"
                  R"({"type":"text","text":"two"}]}}]})",
                  "one\ntwo", ""},
        GeminiRow{"StepTextThenContentString",
                  R"({"steps":[{"type":"user_input","text":"q"},{"type":"x","text":" a ","content":" b "}]})", "a\nb",
                  ""},
        GeminiRow{"StepsBeforeOutputs",
                  R"({"steps":[{"type":"x","text":"s"}],"outputs":[{"type":"text","text":"o"}]})", "s", ""},
        GeminiRow{"OutputsTextAndTypedContent",
                  R"({"outputs":[{"type":"thought","text":"no"},{"text":"a"},)"
                  R"({"type":"image","content":[{"type":"thought","text":"no"},{"type":"text","text":"b"}]}]})",
                  "a\nb", ""},
        GeminiRow{"ContentOfWrongShapeGivesNothing",
                  R"({"status":"done","outputs":[{"type":"image","content":[1,2]}]})", "",
                  R"(gemini returned an empty response (status=done): "{\"status\":\"done\",\"outputs\":[{\"type\":\"image\",\"content\":[1,2]}]}")"},
        GeminiRow{"ErrorMember", R"({"error":{"message":"API key not valid"},"output_text":"x"})", "",
                  "gemini: API key not valid"},
        GeminiRow{"EmptyWithoutStatus", R"({})", "", R"(gemini returned an empty response: "{}")"},
        GeminiRow{"EmptyBodyQuotedAndCut", "  " + kLongBody + "\n", "",
                  "gemini returned an empty response (status=failed): " +
                      base::quote(kLongBody.substr(0, 240) + "\u2026")},
        GeminiRow{"WrongMemberTypeIsADecodeError", R"({"outputs":"text"})", "",
                  R"(gemini decode: reply: "outputs" must be an array)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GeminiTextTest, NotJSONIsADecodeError) {
    auto got = extractGeminiText("<html>");
    ASSERT_FALSE(got.has_value());
    // What follows the prefix is the JSON parser's own wording, which this test leaves open.
    EXPECT_THAT(got.error().message(), ::testing::StartsWith("gemini decode: "));
}

}  // namespace
}  // namespace wardlet::ai
