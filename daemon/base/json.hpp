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

// Parses JSON text without throwing; the error carries the decoder's message.
Result<Json> parseJson(std::string_view text);
Result<OrderedJson> parseOrderedJson(std::string_view text);

}  // namespace wardlet::base
