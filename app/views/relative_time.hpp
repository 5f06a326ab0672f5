#pragma once

#include <QDateTime>
#include <QStringView>
#include <optional>

namespace wardlet::app::views {

// An instant read from a strict RFC 3339 date-time ("2024-05-01T12:30:05Z",
// with 1 to 9 fraction digits or none, and "Z" or a "+hh:mm"/"-hh:mm"
// offset): UTC seconds and the fraction in nanoseconds, so different offsets
// compare in absolute time and all nine digits count.
struct InternetTime {
    qint64 seconds = 0;   // since the epoch, in UTC
    int nanoseconds = 0;  // 0 to 999,999,999 after seconds
    bool operator==(const InternetTime&) const = default;
};
// None for anything else: a date alone, no zone, lower-case letters, blanks.
std::optional<InternetTime> parseInternetTime(QStringView text);

// The age of a query-log row at now: "just now" up to 4 s (and in the
// future), then "42s ago", "5m ago", "3h ago", "2d ago", each cut toward zero;
// "recent" when time is no RFC 3339 date-time.
QString relativeTime(QStringView time, const QDateTime& now);

}  // namespace wardlet::app::views
