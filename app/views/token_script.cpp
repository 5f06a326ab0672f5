/*
 * Builds the token script; the origin comparison is part of the script and runs in the page.
 */
#include "views/token_script.hpp"

#include "views/json_string.hpp"

namespace wardlet::app::views {

QString tokenScript(const QString& token, const QString& origin) {
    // One arg call fills all three markers, so a "%3" inside the origin or token stays as it is.
    return QStringLiteral(
               "(function () {\n"
               "  try {\n"
               "    if (location.origin === %1) localStorage.setItem(%2, %3);\n"
               "  } catch (e) {}\n"
               "})();\n")
        .arg(jsonString(origin), jsonString(QString::fromLatin1(kTokenStorageKey)),
             jsonString(token));
}

}  // namespace wardlet::app::views
