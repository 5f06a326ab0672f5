// Every QML file of the views loads cleanly offscreen; the first pages'
// parts show the model's fields (server texts as plain text) and call the
// model's actions, recorded instead of sent.
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include "design/design_engine.hpp"
#include "model/app_model.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"

namespace wardlet::app::views {

using model::RecordedAction;

namespace {

constexpr char kViewsPrefix[] = "qrc:/qt/qml/Wardlet/Views/";

}  // namespace

class ViewsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    platform::FakeClock clock;
    api::Http http{clock};
    platform::FakeKeychain keychain;
    std::unique_ptr<QSettings> settings;
    model::ActionLog actions;
    std::unique_ptr<model::AppModel> m;
    QQmlEngine engine;
    // Pages live in a window, as in the app.
    QQuickWindow window;

    std::unique_ptr<QObject> make(const QString& file) {
        QQmlComponent component(&engine, QUrl(kViewsPrefix + file));
        if (component.status() != QQmlComponent::Ready) {
            qWarning("%s: %s", qPrintable(file), qPrintable(component.errorString()));
            return {};
        }
        std::unique_ptr<QObject> made(component.beginCreate(engine.rootContext()));
        if (!made) return {};
        component.setInitialProperties(made.get(), {{"model", QVariant::fromValue(m.get())}});
        if (auto* item = qobject_cast<QQuickItem*>(made.get()))
            item->setParentItem(window.contentItem());
        component.completeCreate();
        return made;
    }

    // The object of that name below root, by object and by visual parent
    // (a repeater's rows are only the latter).
    static QObject* child(QObject* root, const QString& name) {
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

    // What the user does to a control: a click, or a switch flipped.
    static void click(QObject* control) { QVERIFY(QMetaObject::invokeMethod(control, "clicked")); }
    static void flip(QObject* control) {
        control->setProperty("checked", !control->property("checked").toBool());
        QVERIFY(QMetaObject::invokeMethod(control, "toggled"));
    }

  private slots:
    // The app's modules and the design module, where the app's resources keep them.
    void initTestCase() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        design::testing::addDesignImports(engine);
    }

    void init() {
        QTest::failOnWarning(QRegularExpression(".*"));
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        settings->clear();
        settings->setValue(model::kDataDirectoryKey, dir.path());
        actions.clear();
        model::AppModel::Deps deps{*settings, clock, http, keychain};
        deps.presentation = {QLocale::c(), QTimeZone::utc()};
        deps.recordActions = &actions;
        m = std::make_unique<model::AppModel>(deps);
        m->setKnown({{"s1", "<b>Office</b>", "http://192.0.2.10:8553"},
                     {"s2", "Lab", "http://192.0.2.20:8553"}});
        m->setSelectedID("s1");
        m->setLink(model::Link{model::Link::Kind::ready});
        m->setBlocking(api::BlockingState{.enabled = true});
        m->setRules({{42, "<i>ads.example</i>", "deny", false}, {7, "ok.example", "allow", true}});
        m->setHelper(api::HelperStatus{.enabled = false});
    }

    void everyQmlFileLoads() {
        const QDir folder(qEnvironmentVariable("WARDLET_SOURCE_DIR") + "/app/views");
        const auto files = folder.entryList({"*.qml"}, QDir::Files);
        QVERIFY(files.size() >= 8);
        for (const QString& file : files) QVERIFY2(make(file), qPrintable(file));
    }

    // Every text from a server is drawn as plain text, never as markup.
    void serverTextsArePlain_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("headline") << "StatusHeader.qml" << "headline"
                                  << "<b>Office</b>: Connected (not routing DNS)";
        QTest::newRow("banner") << "StatusHeader.qml" << "banner" << "<a href='x'>refused</a>";
        QTest::newRow("caption") << "BlockingPanel.qml" << "blockingCaption" << "On for this Mac";
        QTest::newRow("server") << "ServerList.qml" << "server-s1"
                                << "<b>Office</b> (http://192.0.2.10:8553)";
        QTest::newRow("rule") << "RuleList.qml" << "rule-42" << "deny  <i>ads.example</i>";
    }
    void serverTextsArePlain() {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, text);
        m->setBanner(QStringLiteral("<a href='x'>refused</a>"));
        auto page = make(file);
        QVERIFY(page);
        auto* label = child(page.get(), name);
        QVERIFY2(label, qPrintable(name));
        QCOMPARE(label->property("text").toString(), text);
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
    }

    // Each control calls its action with its arguments; nothing is sent.
    void controlsCallActions_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("isSwitch");
        QTest::addColumn<RecordedAction>("action");
        QTest::newRow("blocking off") << "BlockingPanel.qml" << "blocking" << true
                                      << RecordedAction{"setBlocking", {false}};
        QTest::newRow("pause a minute") << "BlockingPanel.qml" << "pause-60" << false
                                        << RecordedAction{"pause", {60}};
        QTest::newRow("pause until resumed") << "BlockingPanel.qml" << "pause-0" << false
                                             << RecordedAction{"pause", {0}};
        QTest::newRow("flush") << "BlockingPanel.qml" << "flushCache" << false
                               << RecordedAction{"flushCache", {}};
        QTest::newRow("routing on") << "RoutingSwitch.qml" << "routing" << true
                                    << RecordedAction{"setDNS", {true, false}};
        QTest::newRow("use another server") << "ServerList.qml" << "use-s2" << false
                                            << RecordedAction{"select", {"s2"}};
        QTest::newRow("remove a rule, no confirmation")
            << "RuleList.qml" << "removeRule-42" << false
            << RecordedAction{"removeRule", {qint64(42)}};
    }
    void controlsCallActions() {
        QFETCH(QString, file);
        QFETCH(QString, control);
        QFETCH(bool, isSwitch);
        QFETCH(RecordedAction, action);
        auto page = make(file);
        QVERIFY(page);
        QObject* c = child(page.get(), control);
        QVERIFY2(c, qPrintable(control));
        QVERIFY(c->property("enabled").toBool());
        const bool was = c->property("checked").toBool();
        isSwitch ? flip(c) : click(c);
        QCOMPARE(actions, model::ActionLog{action});
        // A switch shows the model's state again, not the click.
        if (isSwitch) QCOMPARE(c->property("checked").toBool(), was);
        QCOMPARE(m->blocking(), std::optional(api::BlockingState{.enabled = true}));
    }

    void addRuleSendsTheTrimmedText() {
        auto page = make("RuleList.qml");
        QVERIFY(page);
        child(page.get(), "ruleDomain")->setProperty("text", "  tracker.example ");
        click(child(page.get(), "addDeny"));
        click(child(page.get(), "addAllow"));
        QCOMPARE(actions, (model::ActionLog{{"addRule", {"tracker.example", "deny"}},
                                            {"addRule", {"tracker.example", "allow"}}}));
    }
};

}  // namespace wardlet::app::views

QTEST_MAIN(wardlet::app::views::ViewsTest)
#include "views_test.moc"
