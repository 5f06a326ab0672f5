// The theme script in a real page: injected at document creation, then run
// twice more as the theme changes, over a page served on loopback.
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "design/web_theme_css.hpp"
#include "views/theme_script.hpp"

namespace wardlet::app::views {

using design::WardletTheme;

namespace {

// The dashboard's way with colours: light values on the root, dark ones
// under the attribute, and a sheet of its own in the head.
constexpr char kPage[] =
    "<!doctype html><html><head><style>:root { --accent: #123456; }"
    " [data-theme=dark] { --accent: #654321; }</style></head><body>page</body></html>";

// Answers every request on its connection with the page.
class PageServer : public QTcpServer {
  public:
    PageServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) return;
                    const QByteArray body(kPage);
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                        "Content-Length: " +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
};

// The number of the app's style elements, whether the last child of the head
// is one, and the accent the page computes (Chromium keeps the blanks).
constexpr char kProbe[] =
    "[document.querySelectorAll('#wardlet-native-theme').length,"
    " document.head.lastElementChild.id === 'wardlet-native-theme',"
    " getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),"
    " localStorage.getItem('app-theme')].join(' ')";

}  // namespace

class ThemeScriptPageTest : public QObject {
    Q_OBJECT

    QString run(QWebEnginePage& page, const QString& script) {
        std::optional<QString> result;
        page.runJavaScript(script, [&](const QVariant& v) { result = v.toString(); });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 10'000)) return "no answer";
        return *result;
    }

  private slots:
    void oneStyleElementAfterTwoThemeChanges() {
        PageServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QWebEngineProfile profile;  // off the record
        QWebEnginePage page(&profile);
        QWebEngineScript script;
        script.setSourceCode(themeScript(WardletTheme::Aurora));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        page.scripts().insert(script);

        QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
        page.load(QUrl(QString("http://127.0.0.1:%1/").arg(server.serverPort())));
        QVERIFY(loaded.wait(20'000));
        QCOMPARE(loaded.first().first().toBool(), true);
        const auto accent = [](WardletTheme::Case c) {
            return QString::fromLatin1(design::webThemeValues(c).accent);
        };
        QCOMPARE(run(page, kProbe), "1 true " + accent(WardletTheme::Aurora) + " dark");

        run(page, themeScript(WardletTheme::Sunset));
        run(page, themeScript(WardletTheme::Neon));
        QCOMPARE(run(page, kProbe), "1 true " + accent(WardletTheme::Neon) + " dark");
    }
};

}  // namespace wardlet::app::views

QTEST_MAIN(wardlet::app::views::ThemeScriptPageTest)
#include "theme_script_page_test.moc"
