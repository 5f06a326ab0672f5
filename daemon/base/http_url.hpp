#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wardlet::base {

// An "http" or "https" URL split into its parts. Serialise() gives back text
// that parses to the same scheme, host, port, path and query.
struct HTTPURL {
    std::string scheme;    // "http" or "https", lower case
    std::string userinfo;  // without the "@"; empty when absent
    std::string host;      // without brackets and port
    std::string port;      // digits, possibly empty
    std::string rest;      // path, query and fragment as written

    std::string Serialise() const;
};

// Parses text that begins with "http://" or "https://" (lower case). Fails on
// a missing or malformed host, a non-numeric port, bad percent escapes and
// characters that are never valid in a URL.
std::optional<HTTPURL> parseHTTPURL(std::string_view text);

}  // namespace wardlet::base
