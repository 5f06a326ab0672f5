#pragma once

#include <QLocale>
#include <QString>

namespace wardlet::app::views {

// A count in a few characters: "12.3k" from 10,000 on and "2.6M" from a
// million on (always a point, the nearest tenth, no carry into the next unit:
// 999,950 is "1000.0k"); below 10,000, negatives too, the whole number grouped
// the way locale writes it.
QString formatCount(qint64 n, const QLocale& locale = QLocale());

}  // namespace wardlet::app::views
