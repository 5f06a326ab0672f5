/*
 * Converts between time points and RFC 3339 text. Formatting splits the time into whole seconds
 * and a nanosecond fraction, shifts the seconds by the offset and breaks them down as if they were
 * UTC. Parsing walks the text by position, checks the ranges and the calendar, then subtracts the
 * offset to get back to UTC. Local formatting takes its offset from a per-thread cache.
 */
#include "base/timefmt.hpp"

#include "base/strings.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <cstdint>
#include <ctime>
#include <iterator>

namespace wardlet::base {
namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Rounds down where C++ division rounds towards zero, so times before 1970 get a fraction that is
// not negative. For -1 ms, -1,000,000 / 1,000,000,000 gives 0, corrected to -1, which leaves a
// fraction of 999,000,000 ns.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

int localOffsetSeconds(TimePoint t) {
    // Records come many to a second: the zone is looked up once a second
    // (under the C library's lock), not once a record.
    thread_local std::time_t lastSecs = 0;
    thread_local int lastOffset = 0;
    // Second 0 is a real time, so lastSecs alone can't tell whether the cache has been filled.
    thread_local bool known = false;
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    if (known && secs == lastSecs) return lastOffset;
    std::tm local{};
    localtime_r(&secs, &local);
    lastSecs = secs;
    lastOffset = static_cast<int>(local.tm_gmtoff);
    known = true;
    return lastOffset;
}

void appendRFC3339(std::string& out, TimePoint t, int offsetSeconds) {
    std::int64_t ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    std::int64_t secs = floorDiv(ns, 1'000'000'000);
    std::int64_t frac = ns - secs * 1'000'000'000;
    std::time_t shifted = static_cast<std::time_t>(secs + offsetSeconds);
    std::tm tm{};
    gmtime_r(&shifted, &tm);

    auto to = std::back_inserter(out);
    fmt::format_to(to, FMT_COMPILE("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}"), tm.tm_year + 1900, tm.tm_mon + 1,
                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (frac != 0) {
        char digits[9];
        // Digits are filled from the right, which keeps leading zeros: 250,000,000 becomes
        // "250000000" and is cut to "25". The cut stops at a non-zero digit because frac was not
        // 0.
        for (int i = 8; i >= 0; --i, frac /= 10) digits[i] = static_cast<char>('0' + frac % 10);
        std::size_t n = 9;
        while (digits[n - 1] == '0') --n;
        out += '.';
        out.append(digits, n);
    }
    if (offsetSeconds == 0) {
        out += 'Z';
    } else {
        // The sign is written apart, so hours and minutes come from the absolute value: -19800
        // gives 5 and 30, written "-05:30".
        int off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
        fmt::format_to(to, FMT_COMPILE("{}{:02}:{:02}"), offsetSeconds < 0 ? '-' : '+', off / 3600,
                       (off / 60) % 60);
    }
}

std::string formatRFC3339(TimePoint t, int offsetSeconds) {
    std::string out;
    appendRFC3339(out, t, offsetSeconds);
    return out;
}

std::string formatRFC3339Local(TimePoint t) { return formatRFC3339(t, localOffsetSeconds(t)); }

Result<TimePoint> parseRFC3339(std::string_view s) {
    auto bad = [&] { return fail("invalid RFC 3339 time " + quote(s)); };
    auto num = [&](std::size_t pos, std::size_t len, int& out) {
        if (pos + len > s.size()) return false;
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + (s[i] - '0');
        }
        out = v;
        return true;
    };
    int year, mon, day, hour, min, sec;
    // Nineteen characters of date and time plus at least one for the zone make 20; checking the
    // size first keeps the fixed indexes in bounds.
    if (s.size() < 20 || !num(0, 4, year) || s[4] != '-' || !num(5, 2, mon) || s[7] != '-' ||
        !num(8, 2, day) || (s[10] != 'T' && s[10] != 't') || !num(11, 2, hour) || s[13] != ':' ||
        !num(14, 2, min) || s[16] != ':' || !num(17, 2, sec))
        return bad();
    // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60)
        return bad();
    std::size_t pos = 19;
    std::int64_t fracNs = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        // The first digit counts 100,000,000 ns, so ".25" adds 200,000,000 and 50,000,000. After
        // nine digits scale is 0 and further ones are read but add nothing.
        std::int64_t scale = 100'000'000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            fracNs += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return bad();
    }
    if (pos >= s.size()) return bad();
    int offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!num(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !num(pos + 4, 2, om))
            return bad();
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return bad();
    }
    if (pos != s.size()) return bad();

    std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(mon),
                                    std::chrono::day(day)};
    // The range check above accepts day 31 in any month; this one knows month lengths and leap
    // years, and refuses 30 February.
    if (!ymd.ok()) return bad();
    std::chrono::sys_days days(ymd);
    auto tp = TimePoint(duration_cast<TimePoint::duration>(
        days.time_since_epoch() + std::chrono::hours(hour) + std::chrono::minutes(min) +
        seconds(sec) - seconds(offset) + nanoseconds(fracNs)));
    return tp;
}

}  // namespace wardlet::base
