/*
 * Checks formatCount against a table of locales, numbers and expected texts. The compact rows run
 * under both locales with the same expected text, which shows that the point does not follow the
 * locale; below ten thousand the two locales group differently.
 */
#include "views/format_count.hpp"

#include <QTest>
#include <limits>

namespace wardlet::app::views {

class FormatCountTest : public QObject {
    Q_OBJECT

  private slots:
    void compactAboveTenThousand_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("text");
        for (const char* name : {"en_US", "de_DE"}) {
            const QString l = QString::fromLatin1(name);
            auto row = [&](const char* what) {
                // Returns a pointer because a plain auto return type would drop the reference
                // newRow gives and try to copy the row.
                return &QTest::newRow(qPrintable(l + ": " + QString::fromLatin1(what)));
            };
            *row("zero") << l << qint64(0) << "0";
            *row("ten thousand") << l << qint64(10'000) << "10.0k";
            *row("rounds to the nearest tenth") << l << qint64(12'345) << "12.3k";
            *row("just below the carry") << l << qint64(999'949) << "999.9k";
            *row("no carry into millions") << l << qint64(999'950) << "1000.0k";
            *row("last thousands") << l << qint64(999'999) << "1000.0k";
            *row("a million") << l << qint64(1'000'000) << "1.0M";
            *row("millions round") << l << qint64(2'560'000) << "2.6M";
            *row("largest") << l << std::numeric_limits<qint64>::max() << "9223372036854.8M";
        }
        QTest::newRow("en_US: grouped below ten thousand") << "en_US" << qint64(9'999) << "9,999";
        QTest::newRow("de_DE: grouped below ten thousand") << "de_DE" << qint64(9'999) << "9.999";
        QTest::newRow("en_US: small") << "en_US" << qint64(999) << "999";
        // The thresholds compare the signed value, so -12,345 counts as below 10,000 and is
        // grouped, not shortened to "-12.3k".
        QTest::newRow("en_US: negative") << "en_US" << qint64(-12'345) << "-12,345";
        QTest::newRow("de_DE: negative") << "de_DE" << qint64(-12'345) << "-12.345";
    }
    void compactAboveTenThousand() {
        QFETCH(QString, locale);
        QFETCH(qint64, n);
        QFETCH(QString, text);
        // The locale is passed in, so the result does not depend on the machine's own.
        QCOMPARE(formatCount(n, QLocale(locale)), text);
    }
};

}  // namespace wardlet::app::views

QTEST_GUILESS_MAIN(wardlet::app::views::FormatCountTest)
#include "format_count_test.moc"
