#pragma once

// The AI provider settings: validation, defaults and the public form in which
// they leave the daemon. The key is write-only: nothing here prints it.

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace wardlet::ai {

// Provider is one of "disabled", "ollama", "gemini", "openai", "anthropic".
struct ProviderConfig {
    std::string Provider = "disabled";
    std::string BaseURL;  // scheme, host and optional path prefix; no trailing "/"
    std::string Model;
    std::string APIKey;
};

struct PublicProviderConfig {
    std::string Provider;
    std::string BaseURL;
    std::string Model;
    bool HasAPIKey = false;
};

PublicProviderConfig Public(const ProviderConfig& c);

// {"provider", "base_url", "model", "has_api_key"}
base::OrderedJson toJson(const PublicProviderConfig& c);

// A ProviderConfig as a caller sends it ("provider", "base_url", "model",
// "api_key"; each optional): absent and null members stay empty, a member of
// another type is the error. The values are not normalised.
Result<ProviderConfig> providerConfigFromJson(const base::OrderedJson& j);

// Returned when the provider is "disabled"; the control API answers it 428.
const Error& ErrNotConfigured();
// e is ErrNotConfigured, or an error that wraps it.
bool IsNotConfigured(const Error& e);

// Empty for "disabled" and unknown providers.
std::string DefaultBaseURL(std::string_view provider);
std::string DefaultModel(std::string_view provider);

// Trims and completes the settings: the provider lower-cased (empty becomes
// "disabled"), trailing "/" dropped from the base URL, defaults for an empty
// base URL and model. Fails on an unknown provider or a base URL that is not
// http(s) with a host.
Result<ProviderConfig> NormalizeConfig(std::string_view provider, std::string_view baseURL,
                                       std::string_view model, std::string_view apiKey);

}  // namespace wardlet::ai
