// The system keychain through QtKeychain, against a private gnome-keyring.
#include "platform/keychain.hpp"

#include <qcoro/qcorotask.h>

#include <QProcess>
#include <QTest>

// Declared before any use, so every build sees the same type id.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace wardlet::app::platform {

// Checks the keychain from two sides, through SystemKeychain and through the separate secret-tool
// program, so an error shared by get() and set() would still show. QCoro::waitFor runs an event
// loop until the awaited task is done, which lets the tests read as plain sequential code.
class KeychainTest : public QObject {
    Q_OBJECT

    // What libsecret holds for the account, as another program sees it.
    static QString lookUp(const QString& account) {
        // The attribute names server and user must match those the item is stored with. An account
        // without an item prints nothing, which gives an empty string.
        QProcess p;
        p.start("secret-tool", {"lookup", "server", kKeychainService, "user", account});
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

  private slots:
    // Skipping here skips every test of the class, so without the variable nothing is written to
    // the keychain of the current session.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("WARDLET_KEYRING_SESSION"))
            QSKIP("needs the private keyring session that CTest starts");
    }

    void roundTrip() {
        SystemKeychain k;
        QVERIFY(QCoro::waitFor(k.set("0123456789abcdef", "wt_first")).has_value());
        // Writing the same account twice covers replacement: the second token must be the one read
        // back.
        auto second = QCoro::waitFor(k.set("0123456789abcdef", "wt_second"));
        // The message is evaluated on success too, so error() is called only when there is an
        // error.
        QVERIFY2(second.has_value(), second ? "" : second.error().what());
        QCOMPARE(QCoro::waitFor(k.get("0123456789abcdef")), std::optional<QString>("wt_second"));
        // One item, under the service and the server id.
        QCOMPARE(lookUp("0123456789abcdef"), QString("wt_second"));

        // A second account must neither overwrite the first one's item nor be confused with it, so
        // both are read again.
        QVERIFY(QCoro::waitFor(k.set("fedcba9876543210", "wt_other")).has_value());
        QCOMPARE(QCoro::waitFor(k.get("0123456789abcdef")), std::optional<QString>("wt_second"));
        QCOMPARE(QCoro::waitFor(k.get("fedcba9876543210")), std::optional<QString>("wt_other"));
    }

    // The two rows differ in the optional: one holds an empty string, the other holds nothing.
    // Both must take the early return in set().
    void anEmptyTokenRemovesTheItem_data() {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::newRow("empty") << std::optional<QString>(QString());
        QTest::newRow("none") << std::optional<QString>();
    }
    void anEmptyTokenRemovesTheItem() {
        QFETCH(std::optional<QString>, token);
        SystemKeychain k;
        // An item is stored first; otherwise the checks below would pass without anything having
        // been removed.
        QVERIFY(QCoro::waitFor(k.set("1111222233334444", "wt_gone")).has_value());
        QVERIFY(QCoro::waitFor(k.set("1111222233334444", token)).has_value());
        QCOMPARE(QCoro::waitFor(k.get("1111222233334444")), std::nullopt);
        QCOMPARE(lookUp("1111222233334444"), QString());
    }

    // A read that finds no item ends in a job error, which must come back as none and not as an
    // empty string.
    void aMissingItemIsNone() {
        SystemKeychain k;
        QCOMPARE(QCoro::waitFor(k.get("never-stored")), std::nullopt);
    }
};

}  // namespace wardlet::app::platform

QTEST_GUILESS_MAIN(wardlet::app::platform::KeychainTest)
#include "keychain_test.moc"
