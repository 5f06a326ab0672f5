/*
 * Parses the text strictly, so malformed input is refused instead of repaired, then checks the
 * host and scheme.
 */
#include "views/browser_address.hpp"

namespace wardlet::app::views {

std::optional<QUrl> browserAddress(const QString& api) {
    const QUrl url(api, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() != u"http" && url.scheme() != u"https") return std::nullopt;
    return url;
}

}  // namespace wardlet::app::views
