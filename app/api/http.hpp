#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "api/failure.hpp"
#include "base/json.hpp"
#include "platform/clock.hpp"

namespace wardlet::app::api {

struct HttpLimits {
    // No data for this long fails the request.
    std::chrono::milliseconds idle{4000};
    // The whole exchange, so a peer trickling a byte at a time cannot hold a
    // caller for ever.
    std::chrono::milliseconds deadline{10000};
    qint64 maxBody = 8 * 1024 * 1024;
};

// The app's HTTP stack: one QNetworkAccessManager on the main thread, the
// clock for request deadlines and the limits every request keeps. Redirects
// are followed only within the same scheme, host and port, so a bearer token
// never travels to another origin.
class Http {
public:
    explicit Http(platform::Clock& clock, HttpLimits limits = {});

    QNetworkAccessManager& manager() { return manager_; }
    platform::Clock& clock() { return clock_; }
    const HttpLimits& limits() const { return limits_; }

private:
    platform::Clock& clock_;
    HttpLimits limits_;
    QNetworkAccessManager manager_;
};

struct HttpAnswer {
    int status = 0;  // 0 when the answer was not HTTP
    QByteArray body;
};

// A request ready to send: the body, when there is one, as compact JSON with
// its Content-Type.
struct Outgoing {
    QNetworkRequest request;
    std::optional<QByteArray> body;
};
Outgoing prepare(const QUrl& url, const std::optional<base::Json>& body);

// Sends one request and reads its whole answer. Only a request that got no
// whole answer fails here (TransportError); every status is an answer.
QCoro::Task<Reply<HttpAnswer>> exchange(Http& http, Outgoing out, QByteArray method);

// The common handling of an answer: 2xx gives the body, any other status
// APIError(status, the body as UTF-8 trimmed, or empty when not UTF-8).
Reply<QByteArray> expectSuccess(const HttpAnswer& answer);
APIError errorOf(const HttpAnswer& answer);

// base + path as one URL when it is a valid http(s) URL with a host.
std::optional<QUrl> joinURL(const QString& base, const QString& path);

}  // namespace wardlet::app::api
