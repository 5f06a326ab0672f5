/*
 * Measures how smoothly a list scrolls and whether it keeps its place when its data is announced
 * again, printing name=value lines to standard output. Both entry points hand a window and a list
 * to sweep, which animates contentY while frame swaps are timestamped, then reduces the gaps
 * between swaps to percentiles. The rules run goes on to remember the row at the list's centre and
 * compares it after a republish and after a poll. Everything but the timestamping relies on the
 * event loop being run here, through waitFor and settle.
 */
#include "rules_flick.hpp"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "bench_loop.hpp"
#include "model/app_model.hpp"

namespace wardlet::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// When the window's frames were swapped, noted on its render thread.
class SwapTimes {
public:
    void note() {
        // The time is read before taking the lock, so waiting for the mutex does not shift the
        // recorded swap.
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        times_.push_back(now);
    }
    // Hands over the times gathered so far and leaves an empty vector behind, under the same lock
    // as note().
    std::vector<Clock::time_point> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(times_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> times_;
};

// n swaps give n - 1 gaps, so frames is one more than the number of values behind the percentiles;
// with fewer than two swaps these stay 0.
struct Intervals {
    int frames = 0;
    double p50 = 0, p95 = 0, max = 0;  // milliseconds
    double speed = 0;                  // points a second
};

// The nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    // With 10 values, p = 0.95 gives ceil(9.5) = 10, so index 9, the largest; p = 0.50 gives rank
    // 5, index 4. The clamp keeps rank 0 from wrapping around when 1 is subtracted.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// The list's content positions at its top and at its bottom.
std::pair<qreal, qreal> extent(const QQuickItem& list) {
    // Positions count from originY, which a ListView may move away from 0. With origin 0, margins
    // 10 and 20, content 5000 and height 600, the result is -10 and 4420.
    const qreal origin = list.property("originY").toReal();
    const qreal top = origin - list.property("topMargin").toReal();
    const qreal bottom = origin + list.property("contentHeight").toReal() +
                         list.property("bottomMargin").toReal() - list.height();
    // Content shorter than the view would put the bottom above the top; both ends are then the
    // same.
    return {top, std::max(top, bottom)};
}

// Moves the list's content from its top to its bottom at its top flick
// speed, as a flick that never slows down, timing the frames meanwhile.
Intervals sweep(QQuickWindow& window, QQuickItem& list) {
    const auto [top, bottom] = extent(list);
    list.setProperty("contentY", top);
    // The jump to the top may create rows and draw frames; these pass before the swaps are
    // recorded.
    settle(300ms);
    Intervals out;
    out.speed = list.property("maximumFlickVelocity").toReal();
    // Shared with the slot, so a swap being noted on the render thread during the disconnect still
    // has a live object to write to.
    auto swaps = std::make_shared<SwapTimes>();
    const auto noted = QObject::connect(&window, &QQuickWindow::frameSwapped, [swaps] { swaps->note(); });
    QPropertyAnimation move(&list, "contentY");
    move.setStartValue(top);
    move.setEndValue(bottom);
    // Distance over speed, in milliseconds: 20000 points at 2500 points a second take 8000 ms. The
    // animation's default easing is linear, which keeps the speed constant.
    move.setDuration(static_cast<int>(std::lround((bottom - top) / out.speed * 1000)));
    // The animation advances while the wait below processes events. If it has not stopped 60 s
    // after its due time, the figures come from the frames seen so far.
    move.start();
    (void)waitFor([&] { return move.state() == QAbstractAnimation::Stopped; },
                  std::chrono::milliseconds(move.duration()) + 60s);
    QObject::disconnect(noted);
    const auto times = swaps->take();
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    out.frames = static_cast<int>(times.size());
    out.p50 = percentile(gaps, 0.50);
    out.p95 = percentile(gaps, 0.95);
    out.max = gaps.empty() ? 0 : gaps.back();
    return out;
}

void printIntervals(const char* prefix, const Intervals& i) {
    fmt::print("{0}_frames={1}\n{0}_p50_ms={2:.1f}\n{0}_p95_ms={3:.1f}\n{0}_max_ms={4:.1f}\n{0}_speed={5:.0f}\n",
               prefix, i.frames, i.p50, i.p95, i.max, i.speed);
}

// A pointer resting at a point of the window, no button down: what hover follows.
void pointAt(QQuickWindow& window, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, at, window.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &move);
}

// The row delegate at a point of the list's own area.
QQuickItem* rowAt(QQuickItem& list, QPointF at) {
    QQuickItem* row = nullptr;
    // itemAt expects content coordinates, so the scroll position is added to y. Where no row lies,
    // the result is null.
    QMetaObject::invokeMethod(&list, "itemAt", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(qreal, at.x()),
                              Q_ARG(qreal, list.property("contentY").toReal() + at.y()));
    return row;
}

// The hover flag is read from the parent of the item named hoverFill. A null row, or one without
// that item, counts as not hovered.
bool hovered(QQuickItem* row) {
    QQuickItem* fill = findItem(row, QStringLiteral("hoverFill"));
    return fill && fill->parentItem() && fill->parentItem()->property("hover").toBool();
}

// The list's position now, and whether the row under the pointer is still
// `row` showing the rule `name` and still hovered.
struct Kept {
    qreal y = 0;
    bool sameRow = false;
    bool hover = false;
};
// The old row is compared by address and not dereferenced, as it may have been deleted meanwhile.
// The name check catches a delegate that now shows another rule. Hover is read from whichever row
// is there now.
Kept keptSince(QQuickItem& list, QPointF at, QQuickItem* row, const QString& name) {
    QQuickItem* now = rowAt(list, at);
    return {list.property("contentY").toReal(), now && now == row && now->objectName() == name, hovered(now)};
}

}  // namespace

bool measurePlainList(QQmlEngine& engine, QQuickWindow& mainWindow, int rows) {
    QQmlComponent component(&engine);
    component.setData(QByteArrayLiteral(R"(
import QtQuick
ListView {
    required property int rows
    model: rows
    delegate: Text {
        required property int index
        width: ListView.view.width
        height: 47
        text: "host" + index + ".example.com"
        color: "white"
    }
})"),
                      QUrl::fromLocalFile(QStringLiteral("/bench/plain-list.qml")));
    QQuickWindow window;
    window.setColor(QColor(QStringLiteral("#0B1026")));
    window.resize(mainWindow.size());
    // Declared after the window, so the list is destroyed first on every return. setParentItem
    // below sets the visual parent and leaves ownership here.
    std::unique_ptr<QQuickItem> list(
        qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"rows", rows}})));
    if (!list) {
        fmt::print(stderr, "{}\n", component.errorString().toStdString());
        return false;
    }
    list->setParentItem(window.contentItem());
    list->setSize(window.size());
    // Alone on the screen: the main window's backdrop stays still while hidden.
    window.show();
    mainWindow.hide();
    settle(500ms);
    printIntervals("plain", sweep(window, *list));
    mainWindow.show();
    list.reset();
    settle(500ms);
    return true;
}

bool measureRules(QQuickWindow& window, app::model::AppModel& model, int expectedRules) {
    QQuickItem* page = nullptr;
    QQuickItem* list = nullptr;
    if (!waitFor(
            [&] {
                // Looked up afresh on each turn, because the page and its list may not exist yet;
                // a null list simply means waiting on.
                page = findItem(window.contentItem(), QStringLiteral("ruleList"));
                list = page ? page->property("list").value<QQuickItem*>() : nullptr;
                return list && list->property("count").toInt() == expectedRules;
            },
            30s)) {
        fmt::print(stderr, "the Rules page did not list {} rules (it lists {})\n", expectedRules,
                   list ? list->property("count").toInt() : -1);
        return false;
    }
    settle(1s);
    fmt::print("rules_shown={}\n", list->property("count").toInt());

    const QPointF at(list->width() / 2, list->height() / 2);
    // Placed before the sweep, so rows pass beneath a resting pointer and any hover work is part
    // of the frame times.
    pointAt(window, list->mapToScene(at));
    printIntervals("rules", sweep(window, *list));

    // Halfway down, a row under the pointer and hovered.
    const auto [top, bottom] = extent(*list);
    // A whole position, so the figures printed without decimals before and after show it exactly:
    // ends of -10 and 4421 give 2205.5, rounded to 2206.
    list->setProperty("contentY", std::round((top + bottom) / 2));
    settle(300ms);
    // One point aside and back: the pointer was last sent to this same spot before the sweep, and
    // a repeated position would be no movement.
    pointAt(window, list->mapToScene(at) + QPointF(1, 0));
    pointAt(window, list->mapToScene(at));
    settle(500ms);
    QQuickItem* row = rowAt(*list, at);
    if (!row) {
        fmt::print(stderr, "no row under the pointer\n");
        return false;
    }
    // Copied now, since the row itself may not outlive the republish.
    const QString name = row->objectName();
    const qreal yBefore = list->property("contentY").toReal();
    fmt::print("republish_y_before={:.0f}\nrepublish_hovered_before={}\n", yBefore, hovered(row) ? 1 : 0);

    // The same rules again, through the page as a poll hands them over.
    QElapsedTimer took;
    took.start();
    // Directly connected receivers run inside the emit, so the time covers their work but not the
    // frames drawn afterwards.
    emit model.filteredRulesChanged();
    const double republishMs = static_cast<double>(took.nsecsElapsed()) / 1e6;
    settle(300ms);
    const Kept same = keptSince(*list, at, row, name);
    fmt::print("republish_ms={:.1f}\nrepublish_y_after={:.0f}\nrepublish_same_row={}\nrepublish_hover_kept={}\n",
               republishMs, same.y, same.sameRow ? 1 : 0, same.hover ? 1 : 0);

    // And across a real poll of the daemon.
    int polls = 0;
    const auto counted = QObject::connect(&model, &app::model::AppModel::nowChanged, [&polls] { ++polls; });
    // A poll that does not come within 20 s is reported as poll_seen=0; the remaining figures are
    // still printed and the result stays true.
    const bool polled = waitFor([&] { return polls >= 1; }, 20s);
    QObject::disconnect(counted);
    settle(300ms);
    // Compared with the row from before the republish, so a delegate replaced there also counts as
    // changed here.
    const Kept afterPoll = keptSince(*list, at, row, name);
    fmt::print("poll_seen={}\npoll_y_after={:.0f}\npoll_same_row={}\npoll_hover_kept={}\n", polled ? 1 : 0,
               afterPoll.y, afterPoll.sameRow ? 1 : 0, afterPoll.hover ? 1 : 0);
    return true;
}

}  // namespace wardlet::bench
