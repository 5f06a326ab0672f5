/*
 * Finds one key by cutting the raw query at each '&' and decoding pair by pair, so an escaped '&'
 * or '=' stays inside its key or value.
 */
#include "net/query_params.hpp"

#include "base/strings.hpp"

namespace wardlet::net {
namespace {

std::optional<std::string> formDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Both digits must exist: "%4" has size 2 and fails as 0 + 2 >= 2, while "%41" passes.
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = base::hexValue(s[i + 1]), lo = base::hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> QueryValue(std::string_view rawQuery, std::string_view key) {
    while (!rawQuery.empty()) {
        const auto amp = rawQuery.find('&');
        std::string_view pair = rawQuery.substr(0, amp);
        // Without the npos case, amp + 1 would wrap to 0 and the last pair would be read forever.
        rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        auto k = formDecode(pair.substr(0, eq));
        if (!k || *k != key) continue;
        auto v =
            formDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (v) return v;
    }
    return std::nullopt;
}

}  // namespace wardlet::net
