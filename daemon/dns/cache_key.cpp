/*
 * Builds a cache key as text in a fixed buffer and takes such a text apart again, relying on type
 * and class being plain decimal so that a bar inside the name does no harm.
 */
#include "dns/cache_key.hpp"

#include <charconv>

namespace wardlet::dns {

namespace {

std::size_t putNumber(char* at, unsigned v) {
    auto [end, ec] = std::to_chars(at, at + 8, v);
    return static_cast<std::size_t>(end - at);
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

CacheKey::CacheKey(const wire::Question& q, bool doBit, bool cd) {
    nameLen_ = wire::nameToText(q.name, buf_, {.lower = true, .trailingDot = false});
    std::size_t w = nameLen_;
    buf_[w++] = '|';
    w += putNumber(buf_ + w, q.type);
    buf_[w++] = '|';
    w += putNumber(buf_ + w, q.klass);
    std::string_view flags = doBit && cd ? "|do+cd" : doBit ? "|do" : cd ? "|cd" : "";
    for (char c : flags) buf_[w++] = c;
    len_ = w;
}

std::optional<KeyParts> splitCacheKey(std::string_view key) {
    // Read from the right: a name may itself hold '|'.
    std::size_t end = key.size();
    // "|do+cd" does not end in "|cd", so the order of these tests does not matter.
    if (key.ends_with("|do") || key.ends_with("|cd")) end -= 3;
    else if (key.ends_with("|do+cd")) end -= 6;
    std::string_view rest = key.substr(0, end);
    std::size_t c = rest.rfind('|');
    if (c == std::string_view::npos) return std::nullopt;
    // For a|b.c|1|1, c is 7 and t is 5, which leaves a|b.c as the name. When c is 0 the search
    // finds the same bar again and t >= c rejects the text.
    std::size_t t = rest.rfind('|', c == 0 ? 0 : c - 1);
    if (t == std::string_view::npos || t >= c) return std::nullopt;
    KeyParts p{rest.substr(0, t), rest.substr(t + 1, c - t - 1), rest.substr(c + 1)};
    if (!allDigits(p.type) || !allDigits(p.klass)) return std::nullopt;
    return p;
}

}  // namespace wardlet::dns
