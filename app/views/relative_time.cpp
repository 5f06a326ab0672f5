/*
 * Turns an RFC 3339 text into a short translated age. The parser checks the shape with a regular
 * expression and the calendar with Qt's date and time types, then shifts the result to UTC;
 * relativeTime subtracts it from now and picks the largest unit that fits.
 */
#include "views/relative_time.hpp"

#include <QCoreApplication>
#include <QRegularExpression>

namespace wardlet::app::views {

std::optional<InternetTime> parseInternetTime(QStringView text) {
    static const QRegularExpression form(
        QStringLiteral(R"(\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2}))"
                       R"((?:\.([0-9]{1,9}))?(?:(Z)|([+-])([0-9]{2}):([0-9]{2}))\z)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    auto number = [&](int group) { return m.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    // The pattern admits any two digits, so month 13 or a leap second written as :60 is turned
    // away here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    int offset = 0;
    if (!m.hasCaptured(8)) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59) return std::nullopt;
        // Local time is ahead of UTC by the offset, so it is subtracted below: 13:59 at +02:00
        // loses 7,200 s and becomes 11:59.
        offset = (hours * 60 + minutes) * 60 * (m.capturedView(9) == u'-' ? -1 : 1);
    }
    const QDateTime local(date, time, Qt::UTC);
    // Padding on the right makes the digits count nanoseconds: .5 becomes 500000000.
    const int nanoseconds = m.hasCaptured(7) ? m.captured(7).leftJustified(9, u'0').toInt() : 0;
    return InternetTime{local.toSecsSinceEpoch() - offset, nanoseconds};
}

QString relativeTime(QStringView time, const QDateTime& now) {
    const std::optional<InternetTime> then = parseInternetTime(time);
    if (!then) return QCoreApplication::translate("RelativeTime", "recent");
    // Whole seconds and a nanosecond rest apart (a nanosecond count overflows
    // in far years); the age is then cut toward zero.
    const qint64 ms = now.toMSecsSinceEpoch();
    // Rounds down before the epoch too, which keeps the nanosecond part at 0 or more: -1 ms gives
    // -1 s and 999,000,000 ns.
    const qint64 nowSeconds = ms >= 0 ? ms / 1'000 : (ms - 999) / 1'000;
    const qint64 nowNanos = (ms - nowSeconds * 1'000) * 1'000'000;
    qint64 s = nowSeconds - then->seconds;
    const qint64 rest = nowNanos - then->nanoseconds;
    // Borrows a second when the parts differ in sign: 12:00:00.250 less 11:59:55.35 is 5 s and
    // -100,000,000 ns, so 4 s.
    if (s > 0 && rest < 0) --s;
    if (s < 0 && rest > 0) ++s;
    if (s <= 4) return QCoreApplication::translate("RelativeTime", "just now");
    if (s < 60) return QCoreApplication::translate("RelativeTime", "%1s ago").arg(s);
    if (s < 3'600) return QCoreApplication::translate("RelativeTime", "%1m ago").arg(s / 60);
    if (s < 86'400) return QCoreApplication::translate("RelativeTime", "%1h ago").arg(s / 3'600);
    return QCoreApplication::translate("RelativeTime", "%1d ago").arg(s / 86'400);
}

}  // namespace wardlet::app::views
