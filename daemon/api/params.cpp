/*
 * Reads parameters from raw query text and ids from paths for the handlers. The query readers
 * build on one another, SinceMs on IntParam and IntParam on QueryParam, and replace unusable input
 * with a default, whereas PathID reports it as an error that a handler can answer with.
 */
#include "api/params.hpp"

#include "net/query_params.hpp"

#include <charconv>
#include <limits>
#include <string>

namespace wardlet::api {
std::optional<std::string> QueryParam(std::string_view query, std::string_view name) {
    return net::QueryValue(query, name);
}

std::string QueryValue(std::string_view query, std::string_view name) {
    return QueryParam(query, name).value_or("");
}

std::int64_t IntParam(std::string_view query, std::string_view name, std::int64_t def) {
    auto v = QueryParam(query, name);
    if (!v) return def;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    // from_chars stops at the first character that is no digit, so "12h" would pass as 12 without
    // the comparison of the end.
    if (ec != std::errc() || end != v->data() + v->size() || n <= 0) return def;
    return n;
}

std::int64_t SinceMs(std::string_view query, const base::Clock& clock) {
    const std::int64_t hours = IntParam(query, "hours", 24);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch()).count();
    constexpr std::int64_t kHourMs = 3'600'000;
    // With now at 1700000000000 the quotient is 472222: up to that many hours the product stays
    // within now, and the result cannot be negative.
    if (hours > now / kHourMs) return 0;  // also every hours * kHourMs that would overflow
    return now - hours * kHourMs;
}

// A decimal 64-bit path value; the parser's refusal as the error.
Result<std::int64_t> PathID(std::string_view id) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    // Negative ids parse and are accepted here, unlike in IntParam.
    if (ec == std::errc::result_out_of_range) return fail("invalid id \"" + std::string(id) + "\": value out of range");
    if (ec != std::errc() || end != id.data() + id.size() || id.empty())
        return fail("invalid id \"" + std::string(id) + "\": not a decimal number");
    return n;
}

}  // namespace wardlet::api
