#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::base {

using Json = nlohmann::json;
// Records whose keys are written in a fixed order use this type.
using OrderedJson = nlohmann::ordered_json;

// Compact JSON text. Invalid UTF-8 (DNS names may hold any byte) is replaced,
// never thrown on.
std::string dumpJson(const Json& value, int indent = -1);
std::string dumpJson(const OrderedJson& value, int indent = -1);

// Nesting of arrays and objects that decoders accept by default: far beyond
// any document of ours, and shallow enough that recursive work on a decoded
// value (copying, dumping, comparing) never runs out of stack.
inline constexpr int kMaxJsonDepth = 64;

// Parses JSON text without throwing; the error carries the decoder's message.
// Text nested deeper than maxDepth levels ("[]" is one) is refused before it
// is decoded.
Result<Json> parseJson(std::string_view text, int maxDepth = kMaxJsonDepth);
Result<OrderedJson> parseOrderedJson(std::string_view text, int maxDepth = kMaxJsonDepth);

}  // namespace wardlet::base
