#pragma once

#include <QUrl>
#include <functional>

namespace wardlet::app::views {

// Where the app hands an address to the system's default browser. Tests put
// a recorder in its place, so nothing starts a browser.
using BrowserOpener = std::function<void(const QUrl&)>;

// Opens url through the current opener.
void openInBrowser(const QUrl& url);
// Makes opener the current one (none: the system's) and gives back the
// one it replaced.
BrowserOpener replaceBrowserOpener(BrowserOpener opener);

}  // namespace wardlet::app::views
