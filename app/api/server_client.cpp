/*
 * Turns a ServerClient and a path into one HTTP exchange, and the answer into a value or a typed
 * failure. Both coroutines give up before any traffic when joinURL() refuses the address. send()
 * adds the identity headers and leaves the status to expectSuccess(), while enroll() judges the
 * status itself because 200 and 202 differ for it.
 */
#include "api/server_client.hpp"

#include <QSysInfo>

namespace wardlet::app::api {
QString hostName() { return QSysInfo::machineHostName(); }

// The arguments are taken by value so that they live in the coroutine across co_await; http is a
// reference and must outlive the task.
QCoro::Task<Reply<QByteArray>> send(Http& http, ServerClient client, QString path, QByteArray method,
                                    std::optional<base::Json> body) {
    auto url = joinURL(client.api, path);
    if (!url) co_return std::unexpected(APIError{0, QString::fromLatin1(kBadServerAddress)});
    Outgoing out = prepare(*url, body);
    if (client.token && !client.token->isEmpty())
        out.request.setRawHeader("Authorization", "Bearer " + client.token->toUtf8());
    out.request.setRawHeader("X-Wardlet-Client", client.clientID.toUtf8());
    out.request.setRawHeader("X-Wardlet-Name", hostName().toUtf8());
    auto answer = co_await exchange(http, std::move(out), std::move(method));
    if (!answer) co_return std::unexpected(answer.error());
    co_return expectSuccess(*answer);
}

QCoro::Task<Reply<std::optional<QString>>> enroll(Http& http, ServerClient client) {
    auto url = joinURL(client.api, QStringLiteral("/api/enroll"));
    if (!url) co_return std::unexpected(APIError{0, QString::fromLatin1(kBadServerAddress)});
    Outgoing out =
        prepare(*url, base::Json{{"id", client.clientID.toStdString()}, {"name", hostName().toStdString()}});
    auto answer = co_await exchange(http, std::move(out), "POST");
    if (!answer) co_return std::unexpected(answer.error());
    if (answer->status == 202) co_return std::optional<QString>();
    // Stricter than send(): a 201 or 204 is an error here.
    if (answer->status != 200) co_return std::unexpected(errorOf(*answer));
    auto json = parseBody(answer->body);
    if (!json) co_return std::unexpected(DecodeError{QString::fromStdString(json.error().message())});
    if (auto it = json->find("token"); json->is_object() && it != json->end() && it->is_string())
        co_return std::optional<QString>(QString::fromStdString(it->get<std::string>()));
    co_return std::optional<QString>();
}

}  // namespace wardlet::app::api
