#pragma once

// The fixed prompts of the analyst and the helpers that read model replies.

#include <initializer_list>
#include <string>
#include <string_view>

namespace wardlet::ai {

// The system prompt of a domain explanation: the JSON schema the model is to fill.
extern const std::string_view kExplainSystemPrompt;
// The system prompt of the security digest.
extern const std::string_view kDigestSystemPrompt;
// The connection test's prompts.
extern const std::string_view kHealthSystemPrompt;
extern const std::string_view kHealthUserPrompt;

// The text from the first "{" to the last "}" of the trimmed text, or the
// trimmed text when it holds no such span: replies wrapped in prose or code
// fences are reduced to the object.
std::string extractJSON(std::string_view text);

// value trimmed and lower-cased when it is one of allowed, else fallback.
std::string normalizeEnum(std::string_view value, std::string_view fallback,
                          std::initializer_list<std::string_view> allowed);

}  // namespace wardlet::ai
