// The Rules page's list under the pointer: flicked through every rule, and
// given the same rules again as a poll brings them.
#pragma once

class QQmlEngine;
class QQuickWindow;

namespace wardlet::app::model {
class AppModel;
}

namespace wardlet::bench {

// Frame intervals while a plain list of text rows, as long and in a window as
// large as the main window, is swept top to bottom at a flick's top speed:
// what the machine's renderer gives before any delegate costs anything. The
// main window is hidden meanwhile and shown again after. Prints plain_* figures.
bool measurePlainList(QQmlEngine& engine, QQuickWindow& mainWindow, int rows);

// With the Rules page shown in window: the frame intervals while its list is
// swept top to bottom at a flick's top speed through its real rows, the
// pointer resting over the list; then, scrolled halfway with a row under
// the pointer, whether the list keeps its position, that row and its hover
// when the same rules are published again and across a real poll. Prints
// rules_* and republish_* figures; false when the page never listed
// expectedRules rules.
bool measureRules(QQuickWindow& window, app::model::AppModel& model, int expectedRules);

}  // namespace wardlet::bench
