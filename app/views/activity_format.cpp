#include "views/activity_format.hpp"

#include "views/format_count.hpp"
#include "views/relative_time.hpp"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace wardlet::app::views {

QString ActivityFormat::formatCount(qint64 n) const { return views::formatCount(n); }

QString ActivityFormat::formatCount(qint64 n, const QLocale& locale) const {
    return views::formatCount(n, locale);
}

QString ActivityFormat::relativeTime(const QString& time, const QDateTime& now) const {
    return views::relativeTime(time, now);
}

namespace {

// printf's own rounding (ties to even), always with a point: the C library
// in the "C" locale for this thread while it prints.
QString printed(const char* format, double value) {
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    const locale_t previous = uselocale(c);
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    uselocale(previous);
    return QString::fromLatin1(text);
}

}  // namespace

QString ActivityFormat::cacheHit(qint64 cached, qint64 total) const {
    return printed("%.0f%%", total > 0 ? double(cached) / double(total) * 100 : 0.0);
}

QString ActivityFormat::blockRate(double percent) const { return printed("%.1f%% blocked", percent); }

}  // namespace wardlet::app::views
