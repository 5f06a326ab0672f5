// The Dashboard page's web view in a real Qt WebEngine 6.4, on pages served
// on loopback (the daemon's own dashboard, and small pages that behave as it
// does): the token reaches only the server's own origin, the theme restyles
// the loaded page, other origins open in the (fake) browser, the page's
// prompt stays unseen, Reload loads anew, and a load that hangs is stopped
// on the model's clock.
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <QFile>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "design/wardlet_theme.hpp"
#include "design/web_theme_css.hpp"
#include "model/app_model.hpp"
#include "model/testing/loopback_daemon.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"
#include "testing/fake_upstream.hpp"
#include "testing/free_port.hpp"
#include "testing/temp_dir.hpp"
#include "views/browser_opener.hpp"
#include "views/token_script.hpp"
#include "views/web_origin.hpp"

namespace wardlet::app::views {

using design::WardletTheme;
using namespace std::chrono_literals;

namespace {

constexpr char kViewsPrefix[] = "qrc:/qt/qml/Wardlet/Views/";

// A token with the characters a script literal must escape.
const QString kToken = QStringLiteral("a\"b\\c") + QChar(0x2028) + QStringLiteral("d");

// The dashboard's ways that matter here: its colours on the root and under
// the dark attribute, a link to another origin, and on a 401 answer a page
// prompt for the token, whose answer is kept.
constexpr char kPage[] =
    "<!doctype html><html><head><style>:root { --accent: #123456; }"
    " [data-theme=dark] { --accent: #654321; }</style></head><body>"
    "<a id='away' href='%1'>away</a><script>"
    "fetch('/api/summary').then(function (r) {"
    "  if (r.status === 401) window.asked = String(prompt('API token'));"
    "});"
    "</script></body></html>";

// Serves the page at "/", 401 under "/api/", counts the page's loads; with
// hang set it never answers.
class PageServer : public QTcpServer {
  public:
    explicit PageServer(QString away = {}, bool hang = false) {
        connect(this, &QTcpServer::newConnection, this, [this, away, hang] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, away, hang] {
                    const QByteArray request = socket->readAll();
                    if (hang || !request.contains("\r\n\r\n")) return;
                    const bool api = request.startsWith("GET /api/");
                    if (request.startsWith("GET / ")) ++pageLoads;
                    const QByteArray body = api ? QByteArray("{\"error\":\"unauthorized\"}")
                                                : QString::fromLatin1(kPage).arg(away).toUtf8();
                    socket->write(
                        (api ? "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json"
                             : "HTTP/1.1 200 OK\r\nContent-Type: text/html") +
                        QByteArray("\r\nConnection: close\r\nContent-Length: ") +
                        QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }

    QString address() const {
        return QStringLiteral("http://%1:%2").arg(serverAddress().toString()).arg(serverPort());
    }

    int pageLoads = 0;
};

// The style elements, whether the last child of the head is ours, the
// accent the page computes (trimmed: Chromium keeps the blanks), the stored
// mode and token.
constexpr char kProbe[] =
    "[document.querySelectorAll('#wardlet-native-theme').length,"
    " document.head.lastElementChild.id === 'wardlet-native-theme',"
    " getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),"
    " localStorage.getItem('app-theme')].join(' ')";

QString accent(WardletTheme::Case c) {
    return QString::fromLatin1(design::webThemeValues(c).accent);
}

// The object of that name below root, by object and by visual parent.
QObject* child(QObject* root, const QString& name) {
    if (QObject* found = root->findChild<QObject*>(name)) return found;
    QList<QObject*> below = root->children();
    if (auto* item = qobject_cast<QQuickItem*>(root))
        for (QQuickItem* c : item->childItems()) below << c;
    for (QObject* c : below) {
        if (c->objectName() == name) return c;
        if (QObject* found = child(c, name)) return found;
    }
    return nullptr;
}

}  // namespace

class WebViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    platform::FakeClock clock;
    api::Http http{clock};
    platform::FakeKeychain keychain;
    std::unique_ptr<QSettings> settings;
    model::ActionLog actions;
    std::unique_ptr<model::AppModel> m;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QList<QUrl> opened;

    // A Dashboard page in a window, showing the server at api with the token
    // stored for it, in theme.
    std::unique_ptr<QObject> dashboard(const QString& api, WardletTheme* theme) {
        m->setKnown({{"s1", "Office", api}});
        m->setSelectedID("s1");
        m->setLink(model::Link{model::Link::Kind::ready});
        QQmlComponent component(engine.get(), QUrl(QString(kViewsPrefix) + "DashboardView.qml"));
        if (component.status() != QQmlComponent::Ready) {
            qWarning("%s", qPrintable(component.errorString()));
            return {};
        }
        std::unique_ptr<QObject> made(component.beginCreate(engine->rootContext()));
        component.setInitialProperties(made.get(), {{"model", QVariant::fromValue(m.get())},
                                                    {"theme", QVariant::fromValue(theme)},
                                                    {"width", 900},
                                                    {"height", 600}});
        qobject_cast<QQuickItem*>(made.get())->setParentItem(window->contentItem());
        component.completeCreate();
        return made;
    }

    // The web view once its page has loaded.
    QObject* loadedView(QObject* page) {
        QObject* view = nullptr;
        const bool loaded = QTest::qWaitFor(
            [&] {
                view = child(page, "dashboardWebView");
                return view && view->property("url").isValid() &&
                       !view->property("url").toUrl().isEmpty() &&
                       !view->property("loading").toBool() &&
                       view->property("loadProgress").toInt() == 100;
            },
            20'000);
        return loaded ? view : nullptr;
    }

    // A script's result in the web view's page, as text.
    QString run(QObject* view, const QString& script) {
        QJSValue holder = engine->newObject();
        QJSValue callback = engine
                                ->evaluate(
                                    "(function (h) { return function (r) { h.result = String(r); "
                                    "h.done = true } })")
                                .call({holder});
        QMetaObject::invokeMethod(view, "runJavaScript", Q_ARG(QString, script),
                                  Q_ARG(QJSValue, callback));
        if (!QTest::qWaitFor([&] { return holder.property("done").toBool(); }, 10'000))
            return "no answer";
        return holder.property("result").toString();
    }

    // A script's result once it is the expected one (the page's own script
    // runs after the load).
    bool settles(QObject* view, const QString& script, const QString& expected) {
        return QTest::qWaitFor([&] { return run(view, script) == expected; }, 10'000);
    }

    // A model whose local daemon keeps its data in data.
    void makeModel(const QString& data) {
        m.reset();
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        settings->clear();
        settings->setValue(model::kDataDirectoryKey, data);
        model::AppModel::Deps deps{*settings, clock, http, keychain};
        deps.recordActions = &actions;
        m = std::make_unique<model::AppModel>(deps);
    }

    // The dialogs the page asked for so far, and whether the view's own
    // handler took each (then nothing is shown).
    QJSValue watchDialogs(QObject* view) {
        QJSValue seen = engine->newArray();
        engine
            ->evaluate(
                "(function (view, seen) { view.javaScriptDialogRequested.connect("
                "  function (r) { seen.push(r.accepted) }) })")
            .call({engine->newQObject(view), seen});
        return seen;
    }

  private slots:
    void init() {
        makeModel(dir.path());
        keychain.items = {{"s1", kToken}};
        engine = std::make_unique<QQmlEngine>();
        // Where Wardlet.Design's QML files are.
        engine->addImportPath(QStringLiteral("qrc:/"));
        window = std::make_unique<QQuickWindow>();
        window->resize(1000, 700);
        window->show();
        opened.clear();
        replaceBrowserOpener([this](const QUrl& url) { opened << url; });
    }

    void cleanup() {
        replaceBrowserOpener({});
        window.reset();
        engine.reset();
        m.reset();
    }

    // The token as the page reads it, quote, backslash and U+2028 intact;
    // the style laid over the page in dark mode; an off-the-record profile.
    void tokenAndThemeReachThePage() {
        PageServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        WardletTheme theme;
        theme.setValue(WardletTheme::Aurora);
        auto page = dashboard(server.address(), &theme);
        QVERIFY(page);
        QObject* view = loadedView(page.get());
        QVERIFY(view);
        QCOMPARE(run(view, "localStorage.getItem('wardlet-token')"), kToken);
        QCOMPARE(run(view, kProbe), "1 true " + accent(WardletTheme::Aurora) + " dark");
        QCOMPARE(server.pageLoads, 1);
        // Nothing of it is kept on disk.
        auto* profile = view->property("profile").value<QObject*>();
        QVERIFY(profile);
        QCOMPARE(profile->property("offTheRecord").toBool(), true);
    }

    // Two theme changes restyle the loaded page in place; an equal theme
    // runs no script (the style element keeps what the test wrote into it).
    void themeChangesRestyleWithoutReload() {
        PageServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        WardletTheme theme, same, other;
        same.setValue(WardletTheme::Neon);
        other.setValue(WardletTheme::Graphite);
        auto page = dashboard(server.address(), &theme);
        QVERIFY(page);
        QObject* view = loadedView(page.get());
        QVERIFY(view);
        run(view, "window.unloaded = 'no'");

        theme.setValue(WardletTheme::Sunset);
        QVERIFY(settles(view, kProbe, "1 true " + accent(WardletTheme::Sunset) + " dark"));
        theme.setValue(WardletTheme::Neon);
        QVERIFY(settles(view, kProbe, "1 true " + accent(WardletTheme::Neon) + " dark"));
        QCOMPARE(run(view, "window.unloaded"), "no");
        QCOMPARE(server.pageLoads, 1);

        run(view, "document.getElementById('wardlet-native-theme').textContent = 'kept'");
        page->setProperty("theme", QVariant::fromValue(&same));
        QCOMPARE(run(view, "document.getElementById('wardlet-native-theme').textContent"), "kept");

        page->setProperty("theme", QVariant::fromValue(&other));
        QVERIFY(settles(view, kProbe, "1 true " + accent(WardletTheme::Graphite) + " dark"));
    }

    // A link to another origin opens in the browser and is not followed.
    void anotherOriginOpensInTheBrowser() {
        PageServer elsewhere;
        QVERIFY(elsewhere.listen(QHostAddress("127.0.0.2"), 0));
        PageServer server(elsewhere.address() + "/");
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        WardletTheme theme;
        auto page = dashboard(server.address(), &theme);
        QVERIFY(page);
        QObject* view = loadedView(page.get());
        QVERIFY(view);
        run(view, "document.getElementById('away').click()");
        QVERIFY(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 10'000));
        QCOMPARE(opened, QList<QUrl>{QUrl(elsewhere.address() + "/")});
        QTest::qWait(200);
        QCOMPARE(elsewhere.pageLoads, 0);
        QCOMPARE(run(view, "location.origin"), server.address());
    }

    // The page's prompt after a 401 is answered "cancel" without showing.
    void noPromptOn401() {
        PageServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        WardletTheme theme;
        auto page = dashboard(server.address(), &theme);
        QVERIFY(page);
        QObject* view = loadedView(page.get());
        QVERIFY(view);
        QVERIFY(settles(view, "window.asked", "null"));
    }

    // Reload throws the web view away and loads the page anew in a new one.
    void reloadLoadsAnew() {
        PageServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        WardletTheme theme;
        auto page = dashboard(server.address(), &theme);
        QVERIFY(page);
        QPointer<QObject> first = loadedView(page.get());
        QVERIFY(first);
        run(first, "window.marked = 'old'");
        QVERIFY(QMetaObject::invokeMethod(child(page.get(), "dashboardReload"), "clicked"));
        QVERIFY(QTest::qWaitFor([&] { return first.isNull(); }, 5'000));
        QObject* second = loadedView(page.get());
        QVERIFY(second);
        QCOMPARE(server.pageLoads, 2);
        QCOMPARE(run(second, "String(window.marked)"), "undefined");
        QCOMPARE(run(second, "localStorage.getItem('wardlet-token')"), kToken);
    }

    // "Open in Browser" opens the server's address, an http or https one only.
    void openInBrowser_data() {
        QTest::addColumn<QString>("api");
        QTest::addColumn<QList<QUrl>>("opens");
        QTest::newRow("http") << "http://192.0.2.10:8553"
                              << QList<QUrl>{QUrl("http://192.0.2.10:8553")};
        QTest::newRow("https") << "https://[2001:db8::1]:8553"
                               << QList<QUrl>{QUrl("https://[2001:db8::1]:8553")};
        QTest::newRow("ftp") << "ftp://192.0.2.10" << QList<QUrl>{};
        QTest::newRow("script") << "javascript:alert(1)" << QList<QUrl>{};
    }
    void openInBrowser() {
        QFETCH(QString, api);
        QFETCH(QList<QUrl>, opens);
        WardletTheme theme;
        m->setKnown({{"s1", "Office", api}});
        m->setSelectedID("s1");
        // Not ready: the placeholder, so nothing loads.
        m->setLink(model::Link{model::Link::Kind::pending});
        QQmlComponent component(engine.get(), QUrl(QString(kViewsPrefix) + "DashboardView.qml"));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QObject> page(component.createWithInitialProperties(
            {{"model", QVariant::fromValue(m.get())}, {"theme", QVariant::fromValue(&theme)}}));
        QVERIFY(page);
        QVERIFY(QMetaObject::invokeMethod(child(page.get(), "dashboardOpenInBrowser"), "clicked"));
        QCOMPARE(opened, opens);
    }

    // A load that never ends is stopped after 60 s of the model's clock.
    void aHangingLoadStopsAfterAMinute() {
        PageServer server({}, true);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        WardletTheme theme;
        auto page = dashboard(server.address(), &theme);
        QVERIFY(page);
        QObject* view = nullptr;
        QObject* deadline = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                view = child(page.get(), "dashboardWebView");
                deadline = child(page.get(), "dashboardLoadDeadline");
                return view && deadline && deadline->property("armed").toBool();
            },
            10'000));
        QVERIFY(view->property("loading").toBool());
        clock.advance(59s);
        QTest::qWait(100);
        QVERIFY(view->property("loading").toBool());
        clock.advance(1s);
        QVERIFY(QTest::qWaitFor([&] { return !view->property("loading").toBool(); }, 5'000));
    }

    // The daemon's own dashboard, given the token of the daemon's data
    // directory or one that was revoked: the page keeps the token it got, and
    // the prompt its 401 answers bring is taken by the view, never shown.
    void theDaemonsDashboard_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("prompts");
        QTest::newRow("its own token") << QString() << 0;
        QTest::newRow("a revoked token") << "wt_revoked" << 1;
    }
    void theDaemonsDashboard() {
        QFETCH(QString, stored);
        QFETCH(int, prompts);
        wardlet::testing::TempDir tmp;
        QVERIFY(model::withoutLists(tmp.path() / "data"));
        wardlet::testing::FakeUpstream upstream;
        const std::uint16_t port = wardlet::testing::freePort();
        std::string why;
        auto daemon = model::startLoopbackDaemon(WARDLETD_BINARY, tmp.path(), port,
                                                 upstream.Address(), {}, &why);
        QVERIFY2(daemon, why.c_str());
        const QString data = QString::fromStdString((tmp.path() / "data").string());
        makeModel(data);
        keychain.items.clear();
        if (!stored.isEmpty()) keychain.items.insert("s1", stored);
        QFile tokenFile(data + "/api-token");
        QVERIFY(tokenFile.open(QIODevice::ReadOnly));
        const QString expected =
            stored.isEmpty() ? QString::fromUtf8(tokenFile.readAll()).trimmed() : stored;

        WardletTheme theme;
        auto page = dashboard(QStringLiteral("http://127.0.0.1:%1").arg(port), &theme);
        QVERIFY(page);
        QObject* view = nullptr;
        QJSValue dialogs;
        QVERIFY(QTest::qWaitFor(
            [&] {
                view = child(page.get(), "dashboardWebView");
                return view != nullptr;
            },
            10'000));
        dialogs = watchDialogs(view);
        QVERIFY(loadedView(page.get()));
        QCOMPARE(run(view, "localStorage.getItem('wardlet-token')"), expected);
        if (prompts > 0)
            QVERIFY(QTest::qWaitFor([&] { return dialogs.property("length").toInt() >= prompts; },
                                    10'000));
        QTest::qWait(300);
        QCOMPARE(dialogs.property("length").toInt(), prompts);
        for (int i = 0; i < prompts; ++i) QCOMPARE(dialogs.property(i).toBool(), true);
        QCOMPARE(run(view, "localStorage.getItem('wardlet-token')"), expected);
    }

    // The token script alone: the server's origin gets the token, a page of
    // another origin (127.0.0.2) loaded with the same script gets none.
    void tokenOnlyOnItsOrigin() {
        PageServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        PageServer elsewhere;
        QVERIFY(elsewhere.listen(QHostAddress("127.0.0.2"), 0));
        QWebEngineProfile profile;  // off the record
        QWebEnginePage page(&profile);
        QWebEngineScript script;
        script.setSourceCode(tokenScript(kToken, webOrigin(QUrl(server.address()))));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        page.scripts().insert(script);
        const auto stored = [&](const QString& address) -> QString {
            QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
            page.load(QUrl(address));
            if (!loaded.wait(20'000)) return "not loaded";
            std::optional<QString> result;
            page.runJavaScript("String(localStorage.getItem('wardlet-token'))",
                               [&](const QVariant& v) { result = v.toString(); });
            if (!QTest::qWaitFor([&] { return result.has_value(); }, 10'000)) return "no answer";
            return *result;
        };
        QCOMPARE(stored(elsewhere.address()), "null");
        QCOMPARE(stored(server.address()), kToken);
    }
};

}  // namespace wardlet::app::views

int main(int argc, char** argv) {
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    wardlet::app::views::WebViewTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "web_view_test.moc"
