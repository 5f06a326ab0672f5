// What the app views' bench programs share: running the event loop until a
// condition holds, finding items by objectName, and printing one figure.
#pragma once

#include <QCoreApplication>
#include <QQuickItem>

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace wardlet::bench {

// Runs the event loop until done() holds or the time is up.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline void settle(std::chrono::milliseconds time) {
    (void)waitFor([] { return false; }, time);
}

inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

// Flushed at once, so a wrapper reading the output sees it when it is taken.
inline void figure(const char* name, double value) {
    fmt::print("{}={:.1f}\n", name, value);
    std::fflush(stdout);
}

}  // namespace wardlet::bench
