#pragma once

// What the embedding tool derives from a file's bytes. Everything here depends
// only on its input, so a build from the same files gives the same output.

#include <optional>
#include <string>
#include <string_view>

namespace wardlet::embed {

// The bytes gzip-compressed at level 9, with no file name and a zero time
// stamp in the header; nothing when zlib fails.
std::optional<std::string> gzip(std::string_view bytes);

// A strong entity tag, quotes included: the first 128 bits of the bytes'
// SHA-256 as hex digits, then suffix.
std::string entityTag(std::string_view bytes, std::string_view suffix = {});

// The Content-Type for a file name, chosen by its extension (any case).
std::string_view contentType(std::string_view name);

}  // namespace wardlet::embed
