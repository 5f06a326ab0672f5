#include "views/format_count.hpp"

namespace wardlet::app::views {

QString formatCount(qint64 n, const QLocale& locale) {
    // QString::asprintf formats in the C locale, so the point stays a point.
    if (n >= 1'000'000) return QString::asprintf("%.1fM", double(n) / 1'000'000.0);
    if (n >= 10'000) return QString::asprintf("%.1fk", double(n) / 1'000.0);
    return locale.toString(n);
}

}  // namespace wardlet::app::views
