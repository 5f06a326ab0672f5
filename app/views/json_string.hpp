#pragma once

#include <QString>

namespace wardlet::app::views {

// text as a JSON string literal, quotes included, to write into a script:
// quotes, backslashes and control characters escaped, and the two line
// separators U+2028 and U+2029 too, which older script engines end a line at.
QString jsonString(const QString& text);

}  // namespace wardlet::app::views
