/*
 * Parses the API text once into url_, which stays empty when browserAddress refuses it; opening,
 * admitting and the token script rest on that value. A target for openElsewhere goes through
 * browserAddress itself, so a mailto: link opens nothing.
 */
#include "views/dashboard_address.hpp"

#include "views/browser_address.hpp"
#include "views/browser_opener.hpp"
#include "views/theme_script.hpp"
#include "views/token_script.hpp"
#include "views/web_origin.hpp"

namespace wardlet::app::views {

void DashboardAddress::setApi(const QString& api) {
    if (api == api_) return;
    api_ = api;
    // Set before the signal, because url and valid announce their changes through apiChanged too.
    url_ = browserAddress(api).value_or(QUrl());
    emit apiChanged();
}

void DashboardAddress::openInBrowser() const {
    if (valid()) views::openInBrowser(url_);
}

bool DashboardAddress::admits(const QUrl& target) const { return sameOrigin(url_, target); }

void DashboardAddress::openElsewhere(const QUrl& target) const {
    if (auto address = browserAddress(target.toString(QUrl::FullyEncoded)))
        views::openInBrowser(*address);
}

QString DashboardAddress::tokenScript(const QString& token) const {
    const QString origin = webOrigin(url_);
    return origin.isEmpty() ? QString() : views::tokenScript(token, origin);
}

QString DashboardAddress::themeScript(design::WardletTheme::Case theme) const {
    return views::themeScript(theme);
}

}  // namespace wardlet::app::views
