/*
 * Text helpers that work on bytes and know only ASCII letters and white space, whatever the
 * locale. Two of them also respect UTF-8: quote decodes sequences strictly to decide what must be
 * escaped, while cutUTF8 looks only at which bytes continue a character.
 */
#include "base/strings.hpp"

#include <fmt/format.h>

namespace wardlet::base {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    // The smallest code point that needs n bytes; a lower result is an overlong form, as C0 80 is
    // for 0.
    unsigned min;
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    // The mask keeps the lead byte's payload: 1F, 0F or 07 for two, three or four bytes. C3 A9
    // gives 3, then 3 << 6 | 29 = E9 in hexadecimal.
    unsigned cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

// The result points into the caller's text and is valid only as long as that is.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> splitTrimmed(std::string_view s, char sep) {
    std::vector<std::string> out;
    while (true) {
        std::size_t pos = s.find(sep);
        // With no separator left pos is npos and substr takes the whole rest, so the last piece is
        // handled before the loop ends.
        std::string_view piece = trim(s.substr(0, pos));
        if (!piece.empty()) out.emplace_back(piece);
        if (pos == std::string_view::npos) break;
        s.remove_prefix(pos + 1);
    }
    return out;
}

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            default: break;
        }
        // Unsigned, because where char is signed the bytes from 0x80 up would be negative and pass
        // for control bytes.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += fmt::format("\\x{:02x}", b);
            ++i;
            continue;
        }
        std::size_t n = utf8Length(s, i);
        // Only this byte is escaped and the next is looked at afresh: E2 followed by '(' gives
        // \xe2 and a plain '('.
        if (n == 0) {
            out += fmt::format("\\x{:02x}", b);
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    out += '"';
    return out;
}

std::string_view cutUTF8(std::string_view s, std::size_t max) {
    // Past this point s[max] exists.
    if (s.size() <= max) return s;
    auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
    // s[max] is the first byte left out: back up to the start of its character.
    std::size_t cut = max;
    // A character has at most three continuation bytes, so three steps reach its start if it has
    // one. If the byte there still continues, the text is not UTF-8 and the cut stays at max.
    for (int k = 0; k < 3 && cut > 0 && continues(cut); ++k) --cut;
    return s.substr(0, continues(cut) ? max : cut);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Items are not quoted, so one holding a space looks like two.
std::string formatList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ' ';
        out += items[i];
    }
    out += ']';
    return out;
}

}  // namespace wardlet::base
