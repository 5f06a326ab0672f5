#include "api/negotiation.hpp"

#include <optional>

#include "base/strings.hpp"

namespace wardlet::api {
namespace {

bool equalsNoCase(std::string_view a, std::string_view b) { return base::toLower(a) == b; }

// A weight ("q" parameter) above zero. The grammar allows "0" or "1" with up
// to three decimals; anything else counts as zero, so a garbled weight never
// turns a coding on.
bool positiveWeight(std::string_view q) {
    if (q.empty() || (q[0] != '0' && q[0] != '1')) return false;
    std::string_view rest = q.substr(1);
    if (!rest.empty() && (rest[0] != '.' || rest.size() > 4)) return false;
    if (!rest.empty()) rest.remove_prefix(1);
    bool nonZero = false;
    for (char c : rest) {
        if (c < '0' || c > '9' || (q[0] == '1' && c != '0')) return false;
        nonZero = nonZero || c != '0';
    }
    return q[0] == '1' || nonZero;
}

// The element's coding, with whether its weight is above zero.
struct Coding {
    std::string_view name;
    bool wanted = true;
};

Coding readCoding(std::string_view element) {
    auto semi = element.find(';');
    Coding c{base::trim(element.substr(0, semi))};
    while (semi != std::string_view::npos) {
        element.remove_prefix(semi + 1);
        semi = element.find(';');
        std::string_view param = element.substr(0, semi);
        auto eq = param.find('=');
        if (eq != std::string_view::npos && equalsNoCase(base::trim(param.substr(0, eq)), "q")) {
            c.wanted = positiveWeight(base::trim(param.substr(eq + 1)));
        }
    }
    return c;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
    std::optional<bool> gzip;
    bool star = false;
    while (!acceptEncoding.empty()) {
        auto comma = acceptEncoding.find(',');
        Coding c = readCoding(acceptEncoding.substr(0, comma));
        acceptEncoding.remove_prefix(comma == std::string_view::npos ? acceptEncoding.size()
                                                                     : comma + 1);
        if (equalsNoCase(c.name, "gzip") || equalsNoCase(c.name, "x-gzip")) {
            gzip = gzip.value_or(false) || c.wanted;
        } else if (c.name == "*") {
            star = star || c.wanted;
        }
    }
    return gzip.value_or(star);
}

bool NoneMatchHits(std::string_view ifNoneMatch, std::string_view etag) {
    if (etag.starts_with("W/")) etag.remove_prefix(2);
    if (etag.empty()) return false;
    std::string_view s = ifNoneMatch;
    for (;;) {
        while (!s.empty() && (isBlank(s.front()) || s.front() == ',')) s.remove_prefix(1);
        if (s.empty()) return false;
        if (s.front() == '*') return true;
        if (s.starts_with("W/")) s.remove_prefix(2);
        // An entity tag is a quoted string without escapes; it may hold commas.
        if (!s.starts_with('"')) return false;
        auto close = s.find('"', 1);
        if (close == std::string_view::npos) return false;
        if (s.substr(0, close + 1) == etag) return true;
        s.remove_prefix(close + 1);
    }
}

}  // namespace wardlet::api
