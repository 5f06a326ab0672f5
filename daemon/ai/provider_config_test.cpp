/*
 * Checks the settings from both ends: NormalizeConfig by a table of inputs with either a result or
 * an exact error text, then the public form and the decoding of a caller's JSON by single tests.
 */
#include "ai/provider_config.hpp"

#include <gtest/gtest.h>

namespace wardlet::ai {
namespace {

// The four inputs are passed on unchanged. A row expects success when error is "", and error must
// not be null because the test reads its first character.
struct NormalizeRow {
    const char* name;
    const char* provider;
    const char* baseURL;
    const char* model;
    const char* key;
    ProviderConfig want;  // when error is empty
    const char* error;
    friend void PrintTo(const NormalizeRow& r, std::ostream* os) { *os << r.name; }
};

class NormalizeConfigTest : public ::testing::TestWithParam<NormalizeRow> {};

// Each row takes one of two paths, chosen by whether error has any text.
TEST_P(NormalizeConfigTest, Normalises) {
    const auto& row = GetParam();
    auto got = NormalizeConfig(row.provider, row.baseURL, row.model, row.key);
    if (*row.error) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), row.error);
        // A failed result holds no config, so the field checks below must not be reached.
        return;
    }
    // ASSERT leaves the test on failure, which keeps the following lines from reading a missing
    // value.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Provider, row.want.Provider);
    EXPECT_EQ(got->BaseURL, row.want.BaseURL);
    EXPECT_EQ(got->Model, row.want.Model);
    EXPECT_EQ(got->APIKey, row.want.APIKey);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, NormalizeConfigTest,
    ::testing::Values(
        NormalizeRow{"MixedCaseOpenAIWithDefaults", "  OpenAI ", "", "", " k ",
                     {"openai", "https://api.openai.com", "gpt-4o-mini", "k"}, ""},
        NormalizeRow{"EmptyIsDisabled", "", "", "", "", {"disabled", "", "", ""}, ""},
        NormalizeRow{"OllamaDefaults", "ollama", " ", " ", "", {"ollama", "http://127.0.0.1:11434", "llama3.2", ""}, ""},
        NormalizeRow{"GeminiDefaults", "gemini", "", "", "",
                     {"gemini", "https://generativelanguage.googleapis.com", "gemini-2.5-flash", ""}, ""},
        NormalizeRow{"AnthropicDefaults", "anthropic", "", "", "",
                     {"anthropic", "https://api.anthropic.com", "claude-3-5-haiku-latest", ""}, ""},
        NormalizeRow{"TrailingSlashesDroppedPrefixKept", "openai", " http://gw.local:8080/v2/// ", " m ", "",
                     {"openai", "http://gw.local:8080/v2", "m", ""}, ""},
        NormalizeRow{"FtpRefused", "openai", "ftp://x.example", "", "", {}, R"(invalid AI base_url "ftp://x.example")"},
        NormalizeRow{"NoHostRefused", "ollama", "http:///x", "", "", {}, R"(invalid AI base_url "http:///x")"},
        NormalizeRow{"DisabledWithBadURLRefused", "disabled", "nope", "", "", {}, R"(invalid AI base_url "nope")"},
        NormalizeRow{"UnknownProvider", " Mistral ", "", "", "", {},
                     R"(unsupported AI provider "mistral" (use disabled, ollama, gemini, openai, or anthropic))"}),
    [](const auto& info) { return std::string(info.param.name); });

// The exact JSON proves that no key member is written and also fixes the member order. Public does
// not trim or complete the other fields; the blank key in the last line shows that only real text
// counts.
TEST(ProviderConfigTest, PublicFormHidesTheKey) {
    auto pub = Public({"openai", "https://api.openai.com", "m", "  sk-1 "});
    EXPECT_TRUE(pub.HasAPIKey);
    EXPECT_EQ(base::dumpJson(toJson(pub)),
              R"({"provider":"openai","base_url":"https://api.openai.com","model":"m","has_api_key":true})");
    EXPECT_FALSE(Public({"openai", "", "", "  "}).HasAPIKey);
}

// One document covers a given, a null and an absent member: model is null and base_url is missing,
// and neither is an error. A number for provider is refused and not converted to text.
TEST(ProviderConfigTest, DecodesCallerSettings) {
    auto c = providerConfigFromJson(base::OrderedJson::parse(R"({"provider":"openai","api_key":"k","model":null})"));
    ASSERT_TRUE(c.has_value()) << c.error().message();
    EXPECT_EQ(c->Provider, "openai");
    EXPECT_EQ(c->APIKey, "k");
    EXPECT_EQ(c->Model, "");
    EXPECT_FALSE(providerConfigFromJson(base::OrderedJson::parse(R"({"provider":1})")).has_value());
    auto empty = providerConfigFromJson(base::OrderedJson::parse("{}"));
    ASSERT_TRUE(empty.has_value());
    // The provider is empty here, not the struct's own default of "disabled"; NormalizeConfig
    // makes that step later.
    EXPECT_EQ(empty->Provider, "");
}

}  // namespace
}  // namespace wardlet::ai
