/*
 * Converts between nanoseconds and texts such as "1h15m30.5s". Parsing eats the text from the
 * front: an optional sign, then groups of number, fraction and unit whose values are summed.
 * Formatting goes the other way, filling a buffer from its end with the smallest unit first. Both
 * work on an unsigned magnitude and deal with the sign apart, so that the most negative 64-bit
 * value can be expressed.
 */
#include "base/duration.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/strings.hpp"

namespace wardlet::base {
namespace {

// 2^63, one more than the largest positive count. It is allowed while parsing because a negative
// duration may reach it.
constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

std::optional<std::uint64_t> unitNanos(std::string_view u) {
    static constexpr std::pair<std::string_view, std::uint64_t> units[] = {
        {"ns", 1},
        {"us", 1'000},
        {"\xC2\xB5s", 1'000},  // U+00B5 micro sign
        {"\xCE\xBCs", 1'000},  // U+03BC Greek mu
        {"ms", 1'000'000},
        {"s", 1'000'000'000},
        {"m", 60'000'000'000},
        {"h", 3'600'000'000'000},
    };
    for (const auto& [name, nanos] : units)
        if (name == u) return nanos;
    return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits at the start of s as a number, consumed from s; nullopt when the
// number exceeds 2^63.
std::optional<std::uint64_t> leadingInt(std::string_view& s) {
    std::uint64_t x = 0;
    std::size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // Checked before multiplying, so that x * 10 cannot wrap. At the largest x let through, a
        // last digit of 9 still gives 2^63 + 1, which the second check catches.
        if (x > (kMaxMagnitude - 1) / 10) return std::nullopt;
        x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (x > kMaxMagnitude) return std::nullopt;
    }
    s.remove_prefix(i);
    return x;
}

// digits / scale is the value of a fraction's digits.
struct Fraction {
    // For "1.25s" digits is 25 and scale is 100.
    std::uint64_t digits = 0;
    double scale = 1;
};

// The digits at the start of s as a fraction, consumed from s; digits past
// what fits are consumed and ignored.
Fraction leadingFraction(std::string_view& s) {
    Fraction f;
    bool overflow = false;
    std::size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // The remaining digits are still walked over, so that the unit is looked for after them.
        if (overflow) continue;
        if (f.digits > (kMaxMagnitude - 1) / 10) {
            overflow = true;
            continue;
        }
        std::uint64_t y = f.digits * 10 + static_cast<std::uint64_t>(s[i] - '0');
        if (y > kMaxMagnitude) {
            overflow = true;
            continue;
        }
        f.digits = y;
        f.scale *= 10;
    }
    s.remove_prefix(i);
    return f;
}

}  // namespace

Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
    const std::string_view orig = text;
    auto invalid = [&] { return fail("time: invalid duration " + quote(orig)); };
    std::string_view s = text;
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // Zero is the one number that needs no unit; "-0" and "+0" pass here too, as the sign is
    // already gone.
    if (s == "0") return std::chrono::nanoseconds(0);
    if (s.empty()) return invalid();

    std::uint64_t total = 0;
    while (!s.empty()) {
        if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
        std::size_t before = s.size();
        auto whole = leadingInt(s);
        if (!whole) return invalid();
        const bool pre = s.size() != before;
        Fraction frac;
        bool post = false;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            before = s.size();
            frac = leadingFraction(s);
            post = s.size() != before;
        }
        // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
        if (!pre && !post) return invalid();

        // The unit runs up to the next digit or point, so "1h30m" yields "h" here and leaves "30m"
        // for the next turn.
        std::size_t k = 0;
        while (k < s.size() && s[k] != '.' && !isDigit(s[k])) ++k;
        if (k == 0) return fail("time: missing unit in duration " + quote(orig));
        std::string_view unitText = s.substr(0, k);
        s.remove_prefix(k);
        auto unit = unitNanos(unitText);
        if (!unit)
            return fail("time: unknown unit " + quote(unitText) + " in duration " + quote(orig));

        // Dividing the limit tests the product without computing it, as it could wrap.
        if (*whole > kMaxMagnitude / *unit) return invalid();
        std::uint64_t v = *whole * *unit;
        if (frac.digits > 0) {
            // For "1.25s" this adds 25 * (1e9 / 100) = 250,000,000. What is below one nanosecond
            // is cut off, not rounded.
            v += static_cast<std::uint64_t>(static_cast<double>(frac.digits) *
                                            (static_cast<double>(*unit) / frac.scale));
            if (v > kMaxMagnitude) return invalid();
        }
        total += v;
        if (total > kMaxMagnitude) return invalid();
    }
    // Negating 2^63 in unsigned arithmetic gives 2^63 again, which converts to the smallest 64-bit
    // value.
    if (neg) return std::chrono::nanoseconds(static_cast<std::int64_t>(-total));
    // Without a minus sign 2^63 itself does not fit.
    if (total > kMaxMagnitude - 1) return invalid();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

namespace {

// Writes the fraction v/10^prec into buf backwards, dropping trailing zeros and
// the point when nothing is left; returns the new start and v/10^prec.
std::pair<std::size_t, std::uint64_t> fmtFrac(char* buf, std::size_t w, std::uint64_t v,
                                              int prec) {
    // Stays false over the trailing zeros: 1500 with prec 3 skips two zeros, writes ".5" and
    // returns 1 as the whole part.
    bool print = false;
    for (int i = 0; i < prec; ++i) {
        char digit = static_cast<char>(v % 10);
        print = print || digit != 0;
        if (print) buf[--w] = static_cast<char>(digit + '0');
        v /= 10;
    }
    if (print) buf[--w] = '.';
    return {w, v};
}

std::size_t fmtInt(char* buf, std::size_t w, std::uint64_t v) {
    if (v == 0) {
        buf[--w] = '0';
        return w;
    }
    while (v > 0) {
        buf[--w] = static_cast<char>(v % 10 + '0');
        v /= 10;
    }
    return w;
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
    // The longest text, "-2562047h47m16.854775808s", has 25 characters, so w cannot run below 0.
    std::array<char, 40> arr{};
    char* buf = arr.data();
    std::size_t w = arr.size();
    std::int64_t n = d.count();
    bool neg = n < 0;
    // Negated as unsigned, since the smallest value has no positive counterpart in 64 signed bits.
    std::uint64_t u = neg ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);

    // Below one second the largest unit that leaves a nonzero whole part is chosen, so 1,500 ns
    // becomes "1.5µs" and not "0.0000015s".
    if (u < 1'000'000'000) {
        int prec = 0;
        buf[--w] = 's';
        if (u == 0) return "0s";
        if (u < 1'000) {
            prec = 0;
            buf[--w] = 'n';
        } else if (u < 1'000'000) {
            prec = 3;
            // The two UTF-8 bytes of the micro sign go in last byte first, because the buffer
            // fills backwards.
            buf[--w] = '\xB5';
            buf[--w] = '\xC2';
        } else {
            prec = 6;
            buf[--w] = 'm';
        }
        auto [nw, nu] = fmtFrac(buf, w, u, prec);
        w = fmtInt(buf, nw, nu);
    } else {
        buf[--w] = 's';
        // 90.5 seconds: this writes ".5" and leaves 90, of which 30 are written as seconds and 1
        // as minutes, giving "1m30.5s".
        auto [nw, nu] = fmtFrac(buf, w, u, 9);
        u = nu;
        w = fmtInt(buf, nw, u % 60);
        u /= 60;
        // Larger units appear only when something is left for them, but the smaller ones then stay
        // even at zero: one hour is "1h0m0s". Hours are not split into days.
        if (u > 0) {
            buf[--w] = 'm';
            w = fmtInt(buf, w, u % 60);
            u /= 60;
            if (u > 0) {
                buf[--w] = 'h';
                w = fmtInt(buf, w, u);
            }
        }
    }
    if (neg) buf[--w] = '-';
    return std::string(buf + w, arr.size() - w);
}

}  // namespace wardlet::base
