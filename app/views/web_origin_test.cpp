/*
 * Checks webOrigin and sameOrigin with tables of addresses, each row parsed by QUrl as the test
 * runs. The first table pairs an address with its expected origin, where an empty text means it
 * has none. The second pairs two addresses with whether they share an origin, and its rows mostly
 * differ in one part, so a failure points at that part.
 */
#include "views/web_origin.hpp"

#include <QTest>

namespace wardlet::app::views {

class WebOriginTest : public QObject {
    Q_OBJECT

  private slots:
    // As a page's location.origin spells it; nothing for other schemes.
    void spelledAsThePageDoes_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("origin");
        QTest::newRow("loopback") << "http://127.0.0.1:8553"
                                  << "http://127.0.0.1:8553";
        QTest::newRow("path, query, fragment") << "http://127.0.0.1:8553/a/b?c=d#e"
                                               << "http://127.0.0.1:8553";
        // Only scheme, host and port are copied into the result, so the name and password are left
        // behind.
        QTest::newRow("user info") << "http://me:pw@192.0.2.1:8553/"
                                   << "http://192.0.2.1:8553";
        QTest::newRow("default http port") << "http://192.0.2.1:80/"
                                           << "http://192.0.2.1";
        QTest::newRow("default https port") << "https://192.0.2.1:443"
                                            << "https://192.0.2.1";
        // 443 is the default for https only; with http it has to stay in the text.
        QTest::newRow("http on 443") << "http://192.0.2.1:443"
                                     << "http://192.0.2.1:443";
        // QUrl lowercases the scheme and host, which lets the lowercase scheme comparison match.
        QTest::newRow("capitals") << "HTTP://Wardlet.Example:8553"
                                  << "http://wardlet.example:8553";
        QTest::newRow("IPv6") << "http://[::1]:8553"
                              << "http://[::1]:8553";
        QTest::newRow("ftp") << "ftp://192.0.2.1"
                             << "";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        QTest::newRow("script") << "javascript:alert(1)"
                                << "";
        // The scheme is an accepted one, so this row depends on the checks after it.
        QTest::newRow("no host") << "http://"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void spelledAsThePageDoes() {
        QFETCH(QString, address);
        QFETCH(QString, origin);
        QCOMPARE(webOrigin(QUrl(address)), origin);
    }

    void sameOrigin_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("another page") << "http://127.0.0.1:8553"
                                      << "http://127.0.0.1:8553/x?y" << true;
        QTest::newRow("default port written") << "https://192.0.2.1"
                                              << "https://192.0.2.1:443/" << true;
        QTest::newRow("another loopback address") << "http://127.0.0.1:8553"
                                                  << "http://127.0.0.2:8553" << false;
        QTest::newRow("another port") << "http://127.0.0.1:8553"
                                      << "http://127.0.0.1:8554" << false;
        QTest::newRow("another scheme") << "http://127.0.0.1:8553"
                                        << "https://127.0.0.1:8553" << false;
        // Origins are compared as text and no name is looked up, so two names for one machine
        // differ.
        QTest::newRow("host name for address") << "http://127.0.0.1:8553"
                                               << "http://localhost:8553" << false;
        // The addresses are identical, yet neither has an origin, so the answer is false.
        QTest::newRow("two data addresses") << "data:text/html,a"
                                            << "data:text/html,a" << false;
        QTest::newRow("two empty") << ""
                                   << "" << false;
    }
    void sameOrigin() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // The views:: is needed because this test function's own name hides the free function
        // inside the class.
        QCOMPARE(views::sameOrigin(QUrl(a), QUrl(b)), same);
        // The answer must not depend on the order, though only the first argument's origin is
        // checked for being empty.
        QCOMPARE(views::sameOrigin(QUrl(b), QUrl(a)), same);
    }
};

}  // namespace wardlet::app::views

QTEST_GUILESS_MAIN(wardlet::app::views::WebOriginTest)
#include "web_origin_test.moc"
