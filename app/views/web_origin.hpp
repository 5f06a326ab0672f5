#pragma once

#include <QString>
#include <QUrl>

namespace wardlet::app::views {

// The origin of an http or https address as a page's `location.origin`
// spells it: scheme, host and a port other than the scheme's default
// ("http://127.0.0.1:8553", "https://[::1]"); empty for any other address.
QString webOrigin(const QUrl& url);

// Both addresses are http or https ones of the same origin.
bool sameOrigin(const QUrl& a, const QUrl& b);

}  // namespace wardlet::app::views
