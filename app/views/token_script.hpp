#pragma once

#include <QString>

namespace wardlet::app::views {

// The local-storage key the dashboard page reads its API token from.
inline constexpr char kTokenStorageKey[] = "wardlet-token";

// A script, injected at document creation, that stores token under
// "wardlet-token" in the page's local storage, but only while the page is at
// origin (webOrigin of the server's address): a page of any other origin
// never sees it. Both texts go in as JSON literals; errors (no local storage)
// are ignored.
QString tokenScript(const QString& token, const QString& origin);

}  // namespace wardlet::app::views
