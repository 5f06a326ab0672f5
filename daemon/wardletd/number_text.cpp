#include "wardletd/number_text.hpp"

#include <array>
#include <charconv>
#include <limits>

namespace wardlet::wardletd {
namespace {

constexpr const char* kParseError = "parse error";
constexpr const char* kRangeError = "value out of range";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int digitValue(char c) {
    c = lower(c);
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 99;
}

// Underscores must sit between digits, or between a base prefix and a digit.
bool underscoresOK(std::string_view s) {
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
    std::size_t i = 0;
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    return saw != '_';
}

// Magnitude of digits in base, or an error; allowUnderscore skips '_'.
Result<std::uint64_t> parseMagnitude(std::string_view s, unsigned base, bool allowUnderscore) {
    if (s.empty()) return fail(kParseError);
    std::uint64_t n = 0;
    bool overflow = false;
    for (char c : s) {
        if (c == '_' && allowUnderscore) continue;
        int d = digitValue(c);
        if (d >= static_cast<int>(base)) return fail(kParseError);
        if (n > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / base)
            overflow = true;
        else
            n = n * base + static_cast<unsigned>(d);
    }
    if (overflow) return fail(kRangeError);
    return n;
}

Result<std::int64_t> applySign(bool negative, std::uint64_t magnitude) {
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    if (!negative && magnitude >= limit) return fail(kRangeError);
    if (negative && magnitude > limit) return fail(kRangeError);
    if (negative) return static_cast<std::int64_t>(0 - magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::pair<bool, std::string_view> splitSign(std::string_view s) {
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) return {s[0] == '-', s.substr(1)};
    return {false, s};
}

}  // namespace

Result<std::int64_t> parseIntLiteral(std::string_view text) {
    auto [negative, s] = splitSign(text);
    if (s.empty()) return fail(kParseError);
    unsigned base = 10;
    if (s[0] == '0') {
        if (s.size() >= 3 && lower(s[1]) == 'b') {
            base = 2;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'o') {
            base = 8;
            s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'x') {
            base = 16;
            s.remove_prefix(2);
        } else {
            base = 8;
            s.remove_prefix(1);
            if (s.empty()) return 0;  // "0" itself
        }
    }
    auto magnitude = parseMagnitude(s, base, true);
    if (!magnitude) return fail(magnitude.error());
    if (text.find('_') != std::string_view::npos && !underscoresOK(text)) return fail(kParseError);
    return applySign(negative, *magnitude);
}

Result<std::int64_t> parseDecimal(std::string_view text) {
    auto [negative, s] = splitSign(text);
    auto magnitude = parseMagnitude(s, 10, false);
    if (!magnitude) return fail(magnitude.error());
    return applySign(negative, *magnitude);
}

Result<bool> parseBoolText(std::string_view text) {
    static constexpr std::array<std::string_view, 6> yes{"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::array<std::string_view, 6> no{"0", "f", "F", "FALSE", "false", "False"};
    for (auto y : yes)
        if (text == y) return true;
    for (auto n : no)
        if (text == n) return false;
    return fail(kParseError);
}

std::string plainNumber(double value) {
    // Fixed notation without a precision is the shortest round-trip form.
    std::array<char, 400> buf{};
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    if (ec != std::errc()) return {};
    return std::string(buf.data(), end);
}

}  // namespace wardlet::wardletd
