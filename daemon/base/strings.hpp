#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wardlet::base {

// Surrounding ASCII white space removed.
std::string_view trim(std::string_view s);

std::string toLower(std::string_view s);

// Pieces of s split at sep, each trimmed, empty pieces dropped.
std::vector<std::string> splitTrimmed(std::string_view s, char sep);

// A double-quoted form of s with escapes for quotes, backslashes, control bytes
// and invalid UTF-8, as error messages quote user input.
std::string quote(std::string_view s);

// The longest start of s of at most max bytes that does not end inside a
// UTF-8 character (bytes that are no UTF-8 are cut anywhere).
std::string_view cutUTF8(std::string_view s, std::size_t max);

// The value of one hexadecimal digit, -1 for any other character.
int hexValue(char c);

// A list as log lines show one: "[a b c]".
std::string formatList(const std::vector<std::string>& items);

}  // namespace wardlet::base
