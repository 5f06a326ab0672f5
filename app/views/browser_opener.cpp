/*
 * Keeps one opener for the whole process, empty at first; while it is empty, addresses go to the
 * desktop's own handler.
 */
#include "views/browser_opener.hpp"

#include <QDesktopServices>

namespace wardlet::app::views {

namespace {

BrowserOpener& current() {
    static BrowserOpener opener;
    return opener;
}

}  // namespace

void openInBrowser(const QUrl& url) {
    if (current())
        current()(url);
    else
        QDesktopServices::openUrl(url);
}

BrowserOpener replaceBrowserOpener(BrowserOpener opener) {
    return std::exchange(current(), std::move(opener));
}

}  // namespace wardlet::app::views
