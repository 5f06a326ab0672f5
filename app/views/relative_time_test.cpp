/*
 * Checks the ages and the parser against a fixed now, so no result depends on the machine's clock.
 * A table of rows feeds one comparison of relativeTime, with rows on both sides of each unit's
 * limit and texts the parser must refuse; a second test compares parsed instants directly.
 */
#include "views/relative_time.hpp"

#include <QTest>

namespace wardlet::app::views {

namespace {

// The fixed now of every row: 2026-03-14T12:00:00.250Z.
QDateTime fixedNow() { return QDateTime(QDate(2026, 3, 14), QTime(12, 0, 0, 250), Qt::UTC); }

}  // namespace

class RelativeTimeTest : public QObject {
    Q_OBJECT

  private slots:
    // QtTest pairs this with ageOfARow by the _data suffix and runs that slot once for each row.
    // Now ends in .250, so a time on a whole second is a quarter second older than a round figure.
    void ageOfARow_data() {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("age");
        QTest::newRow("4.9 s") << "2026-03-14T11:59:55.35Z"
                               << "just now";
        // Cut to milliseconds, this time would end in .250 and its age would be a full 5 s, shown
        // as "5s ago".
        QTest::newRow("4.999999999 s: nine digits kept") << "2026-03-14T11:59:55.250000001Z"
                                                         << "just now";
        QTest::newRow("5 s") << "2026-03-14T11:59:55.250Z"
                             << "5s ago";
        QTest::newRow("5 s, no fraction") << "2026-03-14T11:59:55Z"
                                          << "5s ago";
        QTest::newRow("59 s") << "2026-03-14T11:59:01Z"
                              << "59s ago";
        QTest::newRow("60 s") << "2026-03-14T11:59:00Z"
                              << "1m ago";
        // 3,599.25 s holds 59 whole minutes; the rest is cut, not rounded up to an hour.
        QTest::newRow("3,599 s") << "2026-03-14T11:00:01Z"
                                 << "59m ago";
        QTest::newRow("3,600 s") << "2026-03-14T11:00:00.250Z"
                                 << "1h ago";
        QTest::newRow("86,399 s") << "2026-03-13T12:00:01Z"
                                  << "23h ago";
        QTest::newRow("86,400 s") << "2026-03-13T12:00:00Z"
                                  << "1d ago";
        QTest::newRow("days") << "2026-03-04T12:00:00Z"
                              << "10d ago";
        // A negative age falls under the same limit as one of up to 4 s.
        QTest::newRow("ten minutes ahead") << "2026-03-14T12:10:00Z"
                                           << "just now";
        QTest::newRow("one fraction digit") << "2026-03-14T11:59:50.2Z"
                                            << "10s ago";
        QTest::newRow("+02:00 is two hours earlier in UTC") << "2026-03-14T13:59:00+02:00"
                                                            << "1m ago";
        // Subtracting a negative offset adds it: 11:58:59.5 in UTC, 60.75 s before now.
        QTest::newRow("-05:30") << "2026-03-14T06:28:59.5-05:30"
                                << "1m ago";
        // 10:30 on the 15th less 23 hours is 11:30 on the 14th, so the offset has to carry across
        // the date.
        QTest::newRow("the next day by offset") << "2026-03-15T10:30:00+23:00"
                                                << "30m ago";
        QTest::newRow("empty") << ""
                               << "recent";
        QTest::newRow("date only") << "2026-03-14"
                                   << "recent";
        QTest::newRow("no zone") << "2026-03-14T11:59:00"
                                 << "recent";
        QTest::newRow("no zone, fraction") << "2026-03-14T11:59:00.5"
                                           << "recent";
        QTest::newRow("ten fraction digits") << "2026-03-14T11:59:00.1234567890Z"
                                             << "recent";
        QTest::newRow("empty fraction") << "2026-03-14T11:59:00.Z"
                                        << "recent";
        QTest::newRow("offset without colon") << "2026-03-14T13:59:00+0200"
                                              << "recent";
        QTest::newRow("offset hours 24") << "2026-03-14T13:59:00+24:00"
                                         << "recent";
        QTest::newRow("blank instead of T") << "2026-03-14 11:59:00Z"
                                            << "recent";
        // The pattern ends in \z, which unlike $ does not match before a final line break.
        QTest::newRow("trailing line break") << "2026-03-14T11:59:00Z\n"
                                             << "recent";
        QTest::newRow("leading blank") << " 2026-03-14T11:59:00Z"
                                       << "recent";
        // This row and the next two have the right shape and fail only at the validity check of
        // date and time.
        QTest::newRow("month 13") << "2026-13-14T11:59:00Z"
                                  << "recent";
        QTest::newRow("February 30") << "2026-02-30T11:59:00Z"
                                     << "recent";
        QTest::newRow("hour 24") << "2026-03-14T24:00:00Z"
                                 << "recent";
        // U+0660 is a digit in Unicode but lies outside the pattern's [0-9].
        QTest::newRow("non-ASCII digits")
            << QString::fromUtf8("2026-03-14T11:59:0\u0660Z") << "recent";
        // 64-bit nanoseconds since the epoch end in the year 2262, so this row guards the split
        // into seconds and a rest.
        QTest::newRow("year 9999") << "9999-12-31T23:59:59Z"
                                   << "just now";
    }
    void ageOfARow() {
        QFETCH(QString, time);
        QFETCH(QString, age);
        // No translator is installed here, so the ages come back as their source texts.
        QCOMPARE(relativeTime(time, fixedNow()), age);
    }

    // The same instant in two zones parses to the same time, to the nanosecond.
    void offsetsCompareInAbsoluteTime() {
        const auto utc = parseInternetTime(u"2026-03-14T10:00:00.123456789Z");
        // Ends the test on a failed parse, before the optional is dereferenced below.
        QVERIFY(utc);
        QCOMPARE(utc->nanoseconds, 123'456'789);
        // Whole optionals are compared, so a failed parse is simply unequal. 12:00 less 2 h and
        // 08:30 plus 1 h 30 min both give 10:00.
        QCOMPARE(parseInternetTime(u"2026-03-14T12:00:00.123456789+02:00"), utc);
        QCOMPARE(parseInternetTime(u"2026-03-14T08:30:00.123456789-01:30"), utc);
    }
};

}  // namespace wardlet::app::views

QTEST_GUILESS_MAIN(wardlet::app::views::RelativeTimeTest)
#include "relative_time_test.moc"
