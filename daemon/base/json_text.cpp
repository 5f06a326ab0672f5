#include "base/json_text.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace wardlet::base {
namespace {

// How many bytes from s[i] on one UTF-8 sequence takes, and whether they are
// a well-formed one (no overlong form, no surrogate, nothing past U+10FFFF).
// An ill-formed sequence ends before the first byte that breaks it (a start
// byte that starts none is one byte): that byte is read again as a start.
struct Sequence {
    std::size_t size;
    bool wellFormed;
};
Sequence sequenceAt(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) return {1, true};
    std::size_t more = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (lead < 0xC2) {
        return {1, false};  // a continuation byte, or an overlong two-byte start
    } else if (lead < 0xE0) {
        more = 1;
    } else if (lead < 0xF0) {
        more = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead < 0xF5) {
        more = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t n = 1; n <= more; ++n) {
        if (i + n >= s.size()) return {n, false};
        const auto c = static_cast<unsigned char>(s[i + n]);
        if (c < lo || c > hi) return {n, false};
        lo = 0x80;
        hi = 0xBF;
    }
    return {more + 1, true};
}

// Bytes written as they are: printable ASCII but the quote and the backslash.
bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void appendEscaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: {
            const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(u, sizeof u);
        }
    }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t run = i;
        while (run < s.size() && plain(static_cast<unsigned char>(s[run]))) ++run;
        out.append(s.data() + i, run - i);
        if (run == s.size()) break;
        i = run;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            appendEscaped(out, c);
            ++i;
            continue;
        }
        const auto seq = sequenceAt(s, i);
        if (seq.wellFormed)
            out.append(s.data() + i, seq.size);
        else
            out += "\xEF\xBF\xBD";
        i += seq.size;
    }
    out += '"';
}

void appendJsonNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The JSON library's own shortest form, so the text equals its dump.
    char buf[64];
    const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(end - buf));
}

void appendJsonNumber(std::string& out, std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

}  // namespace wardlet::base
