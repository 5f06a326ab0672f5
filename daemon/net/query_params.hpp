#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wardlet::net {

// The first value of `key` in a raw query ("a=1&b=2"), form-decoded: "%XX"
// escapes and "+" for a space. Pairs whose key or value has a broken escape
// are skipped, as are pairs with another key; a key given without "=" has the
// value "". Empty when no pair has the key.
std::optional<std::string> QueryValue(std::string_view rawQuery, std::string_view key);

}  // namespace wardlet::net
