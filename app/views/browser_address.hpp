#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace wardlet::app::views {

// A server's API text as an address the system browser may open: only an
// absolute http or https address with a host; anything else opens nothing.
std::optional<QUrl> browserAddress(const QString& api);

}  // namespace wardlet::app::views
