// Pictures of the views: every pictures/*.json names a root view, its section,
// window sizes and states (the fixture's fields); each state is drawn at each
// size in each theme under X (xvfb-run) with OpenGL, on a frozen clock and
// with reduced motion, and written under the build tree as
// <json>-<state>-<theme>-<width>x<height>.png.
#include "base/clock.hpp"
#include "design/appearance.hpp"
#include "design/backdrop_clock.hpp"
#include "design/design_style.hpp"
#include "design/wardlet_theme.hpp"
#include "picture_plan.hpp"
#include "shell/shell.hpp"
#include "views/testing/views_fixture.hpp"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <chrono>
#include <memory>

namespace wardlet::app::views::pictures {
namespace {

constexpr char kViewsPrefix[] = "qrc:/qt/qml/Wardlet/Views/";
// The wall time every picture shows: row ages and the like stay the same.
constexpr char kFrozenNow[] = "2024-05-01T12:00:00Z";
// WebEngine 6.4 says these three at start-up whatever the page.
const QRegularExpression kAnyWarningButWebEngines(
    QStringLiteral("^(?!.*is neither a QObject, nor default- and copy-constructible).*"));

// The root names a plan may use. They are bare file names from the folder kViewsPrefix points to,
// so a checked root can be appended to that prefix to give its URL.
QStringList viewFiles() {
    return QDir(QStringLiteral(":/qt/qml/Wardlet/Views")).entryList({"*.qml"}, QDir::Files);
}

}  // namespace

// Draws one picture per data row. initTestCase reads the plans before pictures_data turns them
// into rows, and a row holds indices into plans_, so the list must not change after that.
class Screenshots : public QObject {
    Q_OBJECT

    base::FakeClock backdrop_{
        base::Clock::time_point(std::chrono::seconds(design::BackdropClock::kReferenceUnixSeconds))};
    QQmlEngine engine_;
    testing::ViewsFixture* fixture_ = nullptr;
    QList<PicturePlan> plans_;
    QString outDir_;

    // Window roots are shown as they are; a page or card in a window of the
    // given size, filling it.
    std::unique_ptr<QQuickWindow> show(const PicturePlan& plan, QSize size) {
        // Resource URLs load synchronously, so the status is final on the next line.
        QQmlComponent component(&engine_, QUrl(kViewsPrefix + plan.root));
        if (component.status() != QQmlComponent::Ready) {
            qWarning("%s: %s", qPrintable(plan.root), qPrintable(component.errorString()));
            return nullptr;
        }
        // Given as an initial property, the model is set before the root completes; set later,
        // bindings would first run without it.
        std::unique_ptr<QObject> made(
            component.createWithInitialProperties({{"model", QVariant::fromValue(fixture_->model())}}));
        if (!made) return nullptr;
        std::unique_ptr<QQuickWindow> window;
        if (auto* w = qobject_cast<QQuickWindow*>(made.get())) {
            // The window takes over the root, and made has to let go of it or both would delete
            // it.
            window.reset(w);
            (void)made.release();
        } else {
            window = std::make_unique<QQuickWindow>();
            auto* item = qobject_cast<QQuickItem*>(made.release());
            if (!item) return nullptr;
            // The two parents do different jobs: the QObject parent makes the window delete the
            // item, the visual parent puts it into the scene. An item made from a component starts
            // with neither.
            item->setParent(window.get());
            item->setParentItem(window->contentItem());
            item->setSize(size);
        }
        window->setColor(Qt::black);
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
        QTest::qWait(200);  // the first frames, then a settled one
        return window;
    }

    // Goes from general to particular: reset, the frozen time, the plan's section, then the
    // state's own fields. A state can therefore override what was set before, such as the time
    // with "now". Without the reset, fields of the previous row would show up in this picture.
    void setFields(const PicturePlan& plan, const PictureState& state) {
        fixture_->reset();
        fixture_->setNow(kFrozenNow);
        if (!plan.section.isEmpty()) fixture_->set("selectedSection", QJSValue(plan.section));
        for (auto field = state.fields.begin(); field != state.fields.end(); ++field) {
            // The time goes through setNow and is not set like the other fields.
            if (field.key() == "now")
                fixture_->setNow(field.value().toString());
            else
                fixture_->set(field.key(), engine_.toScriptValue(field.value().toVariant()));
        }
    }

  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // Set before reload() so that the call can pick it up.
        qputenv(design::Appearance::kReduceMotionVariable, "1");
        design::Appearance::instance()->reload();
        // A clock that stands at the backdrop's reference time, so the backdrop does not depend on
        // when the run happens.
        design::BackdropClock::instance()->setClock(backdrop_);
        QCursor::setPos(1399, 999);  // away from every control: nothing is hovered
        engine_.addImportPath(QStringLiteral("qrc:/"));
        engine_.addImportPath(QString::fromLatin1(shell::kAppQmlImportPath));
        fixture_ = new testing::ViewsFixture(&engine_);

        const QDir folder(QStringLiteral(WARDLET_PICTURE_PLANS));
        const QStringList roots = viewFiles();
        // Sorted by name for a stable row order. One bad plan fails initTestCase, and then no
        // picture is drawn.
        for (const QString& name : folder.entryList({"*.json"}, QDir::Files, QDir::Name)) {
            auto plan = readPicturePlan(folder.filePath(name), roots);
            QVERIFY2(plan, plan ? "" : plan.error().what());
            plans_ << *plan;
        }
        // Without plans there would be no rows, and nothing would be drawn or checked.
        QVERIFY2(!plans_.isEmpty(), "no pictures/*.json");
        outDir_ = QDir::currentPath() + "/screenshots";
        // Old pictures go first, so one whose plan or state was removed does not linger among the
        // new ones.
        QVERIFY(QDir(outDir_).removeRecursively() || !QDir(outDir_).exists());
        QVERIFY(QDir().mkpath(outDir_));
    }
    // Clears the settings kept under the organization name that main() sets for this program.
    void cleanupTestCase() { QSettings().clear(); }

    void pictures_data() {
        QTest::addColumn<int>("plan");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("theme");
        QTest::addColumn<QSize>("size");
        // One row for each state, theme and size: two states and two sizes give four rows per
        // theme. The tag becomes the picture's file name, as in "rules-empty-<theme>-1120x740".
        for (int p = 0; p < plans_.size(); ++p)
            for (int s = 0; s < plans_[p].states.size(); ++s)
                for (design::WardletTheme::Case c : design::WardletTheme::allCases)
                    for (QSize size : plans_[p].sizes)
                        QTest::addRow("%s-%s-%s-%dx%d", qPrintable(plans_[p].file),
                                      qPrintable(plans_[p].states[s].name),
                                      qPrintable(design::WardletTheme::rawValue(c)), size.width(),
                                      size.height())
                            << p << s << int(c) << size;
    }
    void pictures() {
        QFETCH(int, plan);
        QFETCH(int, state);
        QFETCH(int, theme);
        QFETCH(QSize, size);
        // Has to be set in each row, since Qt Test drops it when the test function ends. It comes
        // before the view is built, so warnings from loading the QML count too. The pattern
        // matches any message that lacks the excepted phrase.
        QTest::failOnWarning(kAnyWarningButWebEngines);
        const PicturePlan& p = plans_[plan];
        // Theme and fields are in place before the view is created, so its first frame already
        // shows them.
        design::Appearance::instance()->setThemeName(design::WardletTheme::rawValue(design::WardletTheme::Case(theme)));
        setFields(p, p.states[state]);
        auto window = show(p, size);
        QVERIFY(window);
        QCOMPARE(window->graphicsApi(), QSGRendererInterface::OpenGL);
        const QImage image = window->grabWindow();
        // The grabbed image is in device pixels, so this fails under a display scale other than 1
        // as well as when the window did not get its size.
        QCOMPARE(image.size(), size);
        QVERIFY(image.save(outDir_ + '/' + QTest::currentDataTag() + ".png"));
    }
};

}  // namespace wardlet::app::views::pictures

// Written out because WebEngine has to be initialized before the application object exists, which
// the usual test macro leaves no room for. The organization name is set before the tests run, so
// the settings they use and clear are this program's own.
int main(int argc, char** argv) {
    QtWebEngineQuick::initialize();
    wardlet::app::design::useDesignStyle();
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName("wardlet-views-pictures");
    wardlet::app::views::pictures::Screenshots test;
    return QTest::qExec(&test, argc, argv);
}
#include "screenshots.moc"
