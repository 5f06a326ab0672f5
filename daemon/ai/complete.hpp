#pragma once

// One completion (a system prompt and a user prompt) by one of the four AI
// providers, each in its own wire format. Stateless: every call gets the full
// settings, and calls may run at once on any threads.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "ai/http_post.hpp"
#include "ai/provider_config.hpp"
#include "base/result.hpp"

namespace wardlet::ai {

// Replies are read up to this size; a longer one is cut (and then normally
// fails to decode).
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;
// The overall time-out of the client made for a call that brings none.
inline constexpr std::chrono::seconds kProviderTimeout{60};

// Normalises the settings, then asks the provider; ErrNotConfigured for
// "disabled". Without a client, one with kProviderTimeout is made for the
// call. No request is sent for invalid settings or a missing key. The key
// never appears in an error.
Result<std::string> Complete(const Context& ctx, HttpPostClient* client, std::string_view systemPrompt,
                             std::string_view userPrompt, const ProviderConfig& settings);

// The model's text in a Gemini interactions reply.
Result<std::string> extractGeminiText(std::string_view body);

}  // namespace wardlet::ai
