#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QUrl>

#include "design/wardlet_theme.hpp"

namespace wardlet::app::views {

// A server's dashboard at its API address, for the Dashboard page and its
// web view: whether the address may be shown or opened at all (http or https
// with a host), which navigations stay inside the web view (the server's own
// origin), and the scripts the page gets at document creation.
class DashboardAddress : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The server's API text, as saved.
    Q_PROPERTY(QString api READ api WRITE setApi NOTIFY apiChanged)
    // The address to load or open; empty when api is none of the above.
    Q_PROPERTY(QUrl url READ url NOTIFY apiChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY apiChanged)

  public:
    using QObject::QObject;

    const QString& api() const { return api_; }
    void setApi(const QString& api);
    QUrl url() const { return url_; }
    bool valid() const { return !url_.isEmpty(); }

    // Opens url in the system browser; nothing when it is not valid.
    Q_INVOKABLE void openInBrowser() const;
    // target is a page of the server's own origin.
    Q_INVOKABLE bool admits(const QUrl& target) const;
    // Opens target in the system browser when it is an http or https
    // address; anything else opens nothing.
    Q_INVOKABLE void openElsewhere(const QUrl& target) const;
    // The token script for the server's origin (empty when not valid).
    Q_INVOKABLE QString tokenScript(const QString& token) const;
    Q_INVOKABLE QString themeScript(wardlet::app::design::WardletTheme::Case theme) const;

  signals:
    void apiChanged();

  private:
    QString api_;
    QUrl url_;
};

}  // namespace wardlet::app::views
