/*
 * Decodes, checks and completes the AI provider settings and derives the form that may be shown.
 * providerConfigFromJson only reads what the caller sent; NormalizeConfig does the validation and
 * fills the gaps. Both the set of accepted providers and their defaults come from one constant
 * table, searched by find.
 */
#include "ai/provider_config.hpp"

#include <fmt/format.h>

#include <array>

#include "ai/http_post.hpp"
#include "base/strings.hpp"
#include "store/json_fields.hpp"

namespace wardlet::ai {
namespace {

// The views point at string literals, so they stay valid for the whole run.
struct ProviderDefaults {
    std::string_view name;
    std::string_view baseURL;
    std::string_view model;
};

// Names are in lower case because find compares exactly. A new provider also needs the array size
// raised and its name added to the two messages that list the choices.
constexpr std::array<ProviderDefaults, 5> kProviders{{
    {"disabled", "", ""},
    {"ollama", "http://127.0.0.1:11434", "llama3.2"},
    {"gemini", "https://generativelanguage.googleapis.com", "gemini-2.5-flash"},
    {"openai", "https://api.openai.com", "gpt-4o-mini"},
    {"anthropic", "https://api.anthropic.com", "claude-3-5-haiku-latest"},
}};

// Null means an unknown provider. "disabled" is a known one with empty defaults, so the two cases
// stay distinct here although the Default functions return an empty text for both.
const ProviderDefaults* find(std::string_view provider) {
    for (const auto& p : kProviders)
        if (p.name == provider) return &p;
    return nullptr;
}

bool usableBaseURL(std::string_view url) {
    auto u = parseURL(url);
    return u && !u->host.empty();
}

// This text is also how IsNotConfigured recognises the error, so both must keep using the same
// constant.
constexpr std::string_view kNotConfigured =
    "AI provider is not configured (configure Ollama, Gemini, OpenAI, or Anthropic in Threat Intel settings)";

}  // namespace

PublicProviderConfig Public(const ProviderConfig& c) {
    // A key made only of blanks counts as none, in line with NormalizeConfig, which trims it to
    // empty.
    return {c.Provider, c.BaseURL, c.Model, !base::trim(c.APIKey).empty()};
}

base::OrderedJson toJson(const PublicProviderConfig& c) {
    base::OrderedJson j;
    j["provider"] = c.Provider;
    j["base_url"] = c.BaseURL;
    j["model"] = c.Model;
    j["has_api_key"] = c.HasAPIKey;
    return j;
}

Result<ProviderConfig> providerConfigFromJson(const base::OrderedJson& j) {
    ProviderConfig c;
    // The struct starts as "disabled"; clearing it lets an absent provider come back empty.
    c.Provider.clear();
    return store::Fields(j, "ai settings")
        .Text("provider", c.Provider)
        .Text("base_url", c.BaseURL)
        .Text("model", c.Model)
        .Text("api_key", c.APIKey)
        .Done(std::move(c));
}

const Error& ErrNotConfigured() {
    static const Error e{std::string(kNotConfigured)};
    return e;
}

bool IsNotConfigured(const Error& e) {
    std::string_view m = e.message();
    if (m == kNotConfigured) return true;
    // The wrapped form needs at least one character before ": ", so "ask: " followed by the text
    // matches, while ": " and the text alone does not.
    return m.size() > kNotConfigured.size() + 2 && m.ends_with(kNotConfigured) &&
           m.substr(m.size() - kNotConfigured.size() - 2, 2) == ": ";
}

std::string DefaultBaseURL(std::string_view provider) {
    const auto* p = find(provider);
    return p ? std::string(p->baseURL) : std::string();
}

std::string DefaultModel(std::string_view provider) {
    const auto* p = find(provider);
    return p ? std::string(p->model) : std::string();
}

Result<ProviderConfig> NormalizeConfig(std::string_view provider, std::string_view baseURL,
                                       std::string_view model, std::string_view apiKey) {
    ProviderConfig c;
    c.Provider = base::toLower(base::trim(provider));
    if (c.Provider.empty()) c.Provider = "disabled";
    if (!find(c.Provider)) {
        return fail(fmt::format("unsupported AI provider {} (use disabled, ollama, gemini, openai, or anthropic)",
                                base::quote(c.Provider)));
    }
    // The local name hides the namespace only for plain use; before "::" the compiler ignores
    // variables, so base::quote below still resolves. Trimming comes first so that slashes
    // followed by blanks are dropped too.
    std::string_view base = base::trim(baseURL);
    while (base.ends_with('/')) base.remove_suffix(1);
    c.BaseURL = base.empty() ? DefaultBaseURL(c.Provider) : std::string(base);
    // The address stays empty only for "disabled" without a base URL. One given with "disabled" is
    // still checked.
    if (!c.BaseURL.empty() && !usableBaseURL(c.BaseURL)) {
        return fail(fmt::format("invalid AI base_url {}", base::quote(c.BaseURL)));
    }
    c.Model = base::trim(model);
    if (c.Model.empty()) c.Model = DefaultModel(c.Provider);
    c.APIKey = base::trim(apiKey);
    return c;
}

}  // namespace wardlet::ai
