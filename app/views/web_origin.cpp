/*
 * Reduces http and https addresses to their origin and compares addresses by that text.
 */
#include "views/web_origin.hpp"

namespace wardlet::app::views {

namespace {

int defaultPort(const QString& scheme) {
    if (scheme == u"http") return 80;
    if (scheme == u"https") return 443;
    // Marks a scheme for which webOrigin gives no origin.
    return -1;
}

}  // namespace

QString webOrigin(const QUrl& url) {
    const int fallback = defaultPort(url.scheme());
    if (!url.isValid() || fallback < 0 || url.host().isEmpty()) return {};
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    // A missing port reads as the default, so ":80" on http and no port give the same text.
    if (const int port = url.port(fallback); port != fallback) origin.setPort(port);
    return origin.toString(QUrl::FullyEncoded);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const QString origin = webOrigin(a);
    // Two addresses without an origin don't match each other.
    return !origin.isEmpty() && origin == webOrigin(b);
}

}  // namespace wardlet::app::views
