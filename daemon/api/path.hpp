#pragma once

// The one form of a request path that guard, authentication and router see.
// Percent-escapes are decoded once; a path that could be read two ways (a
// malformed escape, an encoded "/" or NUL) is refused, and a path holding
// "//", "." or ".." segments is redirected to its clean form, so "/api/x/../y"
// can never slip past a check made on "/api/y".

#include <optional>
#include <string>
#include <string_view>

namespace wardlet::api {

struct CanonicalPath {
    enum class Kind { Clean, Redirect, Invalid };
    Kind kind = Kind::Invalid;
    std::string path;      // Clean: the decoded path
    std::string location;  // Redirect: the clean path as sent (escapes kept) and the query
};

// raw: the request target's path as sent; query: the raw query, kept by a redirect.
CanonicalPath Canonicalize(std::string_view raw, std::string_view query);

// The request path with its percent-escapes decoded once; none when an escape
// is malformed or decodes to "/" or a NUL.
std::optional<std::string> DecodePath(std::string_view raw);

}  // namespace wardlet::api
