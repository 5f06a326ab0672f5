// Frame times and CPU of the design gallery over the running backdrop, and the
// frames drawn while the window is minimised. Run by bench/app-design/run
// under Xvfb (OpenGL on llvmpipe).
#include "design/design_style.hpp"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <fmt/core.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

// Loads a QML scene into a window, lets it warm up, then measures a timed visible run followed by
// two seconds minimised. Two scene-graph signals bracket each frame and store its duration in a
// FrameTimes, which the main thread empties between phases so that none counts another's frames.
// Process CPU time over the visible run gives the share of one core. The results are printed as a
// table, as verdicts against the targets and as a name=value line; a missed target does not change
// the exit code.
Q_IMPORT_QML_PLUGIN(Wardlet_DesignPlugin)

namespace {

using Clock = std::chrono::steady_clock;

// User plus system time of all threads in the process, so software rasterising counts too. Only
// the difference between two calls is of use.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Render-thread time per frame, from the start of synchronising to the swap.
class FrameTimes {
public:
    void begin() { started_ = Clock::now(); }  // render thread
    void end() {                               // render thread
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
        // Locked only after the duration is taken, so waiting for take() does not lengthen the
        // frame.
        std::lock_guard lock(mutex_);
        times_.push_back(ms);
    }
    std::vector<double> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(times_, {});
    }

private:
    // Needs no lock, as begin and end run on the same thread; only times_ is shared.
    Clock::time_point started_;
    std::mutex mutex_;
    std::vector<double> times_;
};

// Takes a copy because it sorts. Of 100 values, p = 0.95 picks index 95, the 96th smallest; p = 1
// would be one past the end and is held to the last, the maximum.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Runs an event loop instead of sleeping, so the window and its animations go on meanwhile.
void waitFor(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    wardlet::app::design::useDesignStyle();
    QGuiApplication app(argc, argv);
    // Read after the application object is built, which removes Qt's own options from argv.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    // Another scene (a file of the module, or a URL), to see what a part costs.
    const QString scene = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("Gallery");
    // A colon marks a URL; a bare name such as Gallery becomes qrc:/Wardlet/Design/Gallery.qml.
    const QUrl source = scene.contains(':') ? QUrl(scene) : QUrl("qrc:/Wardlet/Design/" + scene + ".qml");

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1120, 740);
    view.setSource(source);
    if (view.status() != QQuickView::Ready) {
        for (const auto& e : view.errors()) fmt::print(stderr, "{}\n", e.toString().toStdString());
        return 1;
    }
    FrameTimes frames;
    // Direct, so the lambda runs on the render thread as the signal is emitted. A queued call
    // would time the main thread's event loop instead.
    QObject::connect(&view, &QQuickWindow::beforeSynchronizing, &view, [&] { frames.begin(); }, Qt::DirectConnection);
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] { frames.end(); }, Qt::DirectConnection);
    view.show();
    waitFor(1.5);  // first frames, shader and glyph caches
    if (view.graphicsApi() != QSGRendererInterface::OpenGL) {
        fmt::print(stderr, "app-design: the scene graph is not on OpenGL\n");
        return 1;
    }
    frames.take();

    const double cpu0 = cpuSeconds();
    const auto wall0 = Clock::now();
    waitFor(seconds);
    const double cpu = cpuSeconds() - cpu0;
    // Measured rather than taken from seconds, since the wait can overrun.
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const std::vector<double> running = frames.take();

    view.showMinimized();
    // Time for the window system to act; frames drawn on the way are thrown away before the two
    // seconds begin.
    waitFor(0.5);
    frames.take();
    waitFor(2);
    const size_t minimised = frames.take().size();
    // The window system may ignore the request, so the table flags a frame count taken without it.
    const bool reportedMinimised = view.visibility() == QWindow::Minimized;

    const double p50 = percentile(running, 0.5), p95 = percentile(running, 0.95), worst = percentile(running, 1);
    const double fps = double(running.size()) / wall;
    // 1.2 s of CPU in 10 s is 12; several busy threads can pass 100.
    const double cpuPct = 100 * cpu / wall;
    fmt::print("{:<34}{:>12}\n", "gallery 1120 x 740, backdrop on", "");
    fmt::print("{:<34}{:>12.2f}\n", "frames per second", fps);
    fmt::print("{:<34}{:>12.2f}\n", "frame time p50 (ms)", p50);
    fmt::print("{:<34}{:>12.2f}   target <= 8\n", "frame time p95 (ms)", p95);
    fmt::print("{:<34}{:>12.2f}\n", "frame time max (ms)", worst);
    fmt::print("{:<34}{:>12.1f}   target <= 10\n", "CPU, % of one core", cpuPct);
    fmt::print("{:<34}{:>12}   target 0{}\n", "frames in 2 s minimised", minimised,
               reportedMinimised ? "" : " (window not reported minimised)");
    fmt::print("targets: frame p95 {}, cpu {}, minimised {}\n", p95 <= 8 ? "met" : "MISSED",
               cpuPct <= 10 ? "met" : "MISSED", minimised == 0 ? "met" : "MISSED");
    fmt::print("frames={} fps={:.2f} frame_p50_ms={:.2f} frame_p95_ms={:.2f} frame_max_ms={:.2f} cpu_pct={:.1f} "
               "minimised_frames={}\n",
               running.size(), fps, p50, p95, worst, cpuPct, minimised);
    return 0;
}
