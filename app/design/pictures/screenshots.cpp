// Pictures of the design under X (xvfb-run) with OpenGL, the frozen backdrop
// clock and reduced motion, so that each picture is the same on every run.
// They are written under the build tree; the test checks what must hold.
#include "base/clock.hpp"
#include "design/appearance.hpp"
#include "design/backdrop_clock.hpp"
#include "design/design_engine.hpp"
#include "design/design_style.hpp"
#include "design/wardlet_theme.hpp"

#include <QCursor>
#include <QDir>
#include <QPalette>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <memory>

namespace wardlet::app::design {
namespace {

QPalette lightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor("#F4F5F9"));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Button, QColor("#E8E8E8"));
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::Highlight, QColor("#3874F2"));
    return p;
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor("#1E1E1E"));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor("#2A2A2A"));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor("#3A3A3A"));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor("#0A84FF"));
    return p;
}

// Channels within `tolerance` of each other.
bool near(QRgb a, QColor b, int tolerance) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

}  // namespace

class Screenshots : public QObject {
    Q_OBJECT

    // The backdrop's clock stands at its reference date: t = 0 puts both glows
    // well away from the window's left corners.
    base::FakeClock clock_{base::Clock::time_point(std::chrono::seconds(BackdropClock::kReferenceUnixSeconds))};
    QString outDir_;

    std::unique_ptr<QQuickView> show(const QString& source) {
        auto view = std::make_unique<QQuickView>();
        testing::addDesignImports(*view->engine());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(1120, 740);
        view->setSource(QUrl(source));
        if (view->status() != QQuickView::Ready) qWarning() << view->errors();
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get())) return nullptr;
        QTest::qWait(200);  // the first frames, then a settled one
        return view;
    }

    QImage picture(QQuickView& view, const QString& name) {
        QImage image = view.grabWindow();
        image.save(outDir_ + '/' + name + ".png");
        return image;
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName("wardlet-design-pictures");
        QSettings().clear();
        qputenv(Appearance::kReduceMotionVariable, "1");
        Appearance::instance()->reload();
        BackdropClock::instance()->setClock(clock_);
        QCursor::setPos(1279, 1023);  // away from every control: nothing is hovered
        outDir_ = QDir::currentPath() + "/screenshots";
        QVERIFY(QDir().mkpath(outDir_));
    }
    void cleanupTestCase() { QSettings().clear(); }

    void themes_data() {
        QTest::addColumn<int>("theme");
        for (WardletTheme::Case c : WardletTheme::allCases)
            QTest::newRow(qPrintable(WardletTheme::rawValue(c))) << int(c);
    }

    // The same gallery whatever the platform's palette: nothing reads it.
    void galleryIgnoresThePlatformPalette_data() { themes_data(); }
    void galleryIgnoresThePlatformPalette() {
        QFETCH(int, theme);
        const QString raw = WardletTheme::rawValue(WardletTheme::Case(theme));
        Appearance::instance()->setThemeName(raw);
        QImage pictures[2];
        const QPalette palettes[2] = {lightPalette(), darkPalette()};
        for (int i = 0; i < 2; ++i) {
            QGuiApplication::setPalette(palettes[i]);
            auto view = show("qrc:/Wardlet/Design/Gallery.qml");
            QVERIFY(view);
            QCOMPARE(view->graphicsApi(), QSGRendererInterface::OpenGL);
            pictures[i] = picture(*view, "gallery-" + raw + (i == 0 ? "-light" : "-dark"));
        }
        QCOMPARE(pictures[0].size(), QSize(1120, 740));
        QVERIFY2(pictures[0] == pictures[1], "the light and dark palettes drew different pictures");
    }

    // The backdrop's gradient runs from the first background colour at the top
    // to the second at the bottom, and its glows are drawn.
    void backdropProbes_data() { themes_data(); }
    void backdropProbes() {
        QFETCH(int, theme);
        const auto c = WardletTheme::Case(theme);
        Appearance::instance()->setThemeName(WardletTheme::rawValue(c));
        auto view = show("qrc:/Wardlet/Design/AnimatedBackground.qml");
        QVERIFY(view);
        QCOMPARE(view->graphicsApi(), QSGRendererInterface::OpenGL);
        const QImage image = picture(*view, "backdrop-" + WardletTheme::rawValue(c));
        const QList<QColor> background = WardletTheme::background(c);
        QVERIFY2(near(image.pixel(1, 0), background[0], 2), qPrintable(QColor(image.pixel(1, 0)).name()));
        QVERIFY2(near(image.pixel(1, 739), background[1], 2), qPrintable(QColor(image.pixel(1, 739)).name()));
        // Glow A sits at (560, 450) at t = 0, in the first primary colour.
        const QColor glow = image.pixel(560, 450);
        const QColor plain = image.pixel(1, 450);
        const QColor primary = WardletTheme::primaryColors(c).first();
        QVERIFY2(std::abs(glow.red() - primary.red()) < std::abs(plain.red() - primary.red()) ||
                     std::abs(glow.green() - primary.green()) < std::abs(plain.green() - primary.green()),
                 qPrintable(glow.name() + " against " + plain.name()));
    }
};

}  // namespace wardlet::app::design

int main(int argc, char** argv) {
    wardlet::app::design::useDesignStyle();
    QGuiApplication app(argc, argv);
    wardlet::app::design::Screenshots test;
    return QTest::qExec(&test, argc, argv);
}
#include "screenshots.moc"
