#include "api/params.hpp"

#include <charconv>
#include <limits>
#include <string>

namespace wardlet::api {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> QueryParam(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        auto key = unescape(pair.substr(0, eq));
        if (!key || *key != name) continue;
        if (eq == std::string_view::npos) return std::string();
        return unescape(pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::string QueryValue(std::string_view query, std::string_view name) {
    return QueryParam(query, name).value_or("");
}

std::int64_t IntParam(std::string_view query, std::string_view name, std::int64_t def) {
    auto v = QueryParam(query, name);
    if (!v) return def;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || end != v->data() + v->size() || n <= 0) return def;
    return n;
}

std::int64_t SinceMs(std::string_view query, const base::Clock& clock) {
    const std::int64_t hours = IntParam(query, "hours", 24);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch()).count();
    constexpr std::int64_t kHourMs = 3'600'000;
    if (hours > now / kHourMs) return 0;  // also every hours * kHourMs that would overflow
    return now - hours * kHourMs;
}

// A decimal 64-bit path value; the parser's refusal as the error.
Result<std::int64_t> PathID(std::string_view id) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    if (ec == std::errc::result_out_of_range) return fail("invalid id \"" + std::string(id) + "\": value out of range");
    if (ec != std::errc() || end != id.data() + id.size() || id.empty())
        return fail("invalid id \"" + std::string(id) + "\": not a decimal number");
    return n;
}

}  // namespace wardlet::api
