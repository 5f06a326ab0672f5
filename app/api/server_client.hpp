#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "api/http.hpp"
#include "api/records.hpp"
#include "base/json.hpp"

namespace wardlet::app::api {

// One daemon as a caller addresses it: built for each use, holding no
// connection state.
struct ServerClient {
    QString api;                   // "http://host:port", no trailing slash
    std::optional<QString> token;  // none or empty: no Authorization header
    QString clientID;              // the app's persistent client id
};

// The text every call against a malformed base URL fails with.
inline constexpr char kBadServerAddress[] = "Bad server address";

// Sends method to api + path (plain concatenation) with the identity headers,
// the bearer token when there is one, and body as compact JSON. A 2xx answer
// gives its body; any other status APIError(status, trimmed text); no whole
// answer a TransportError.
QCoro::Task<Reply<QByteArray>> send(Http& http, ServerClient client, QString path, QByteArray method,
                                    std::optional<base::Json> body = std::nullopt);

// GET path, decoded strictly as T.
template <class T>
QCoro::Task<Reply<T>> get(Http& http, ServerClient client, QString path) {
    auto body = co_await send(http, std::move(client), std::move(path), "GET");
    if (!body) co_return std::unexpected(body.error());
    co_return decode<T>(*body);
}

// Asks the daemon for this app's client token, without any of the client's
// own headers. The token, or none while the request waits for approval (202,
// or a 200 whose "token" is not a string).
QCoro::Task<Reply<std::optional<QString>>> enroll(Http& http, ServerClient client);

// This machine's name as the identity header and enrollment give it.
QString hostName();

}  // namespace wardlet::app::api
