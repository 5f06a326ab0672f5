/*
 * Finds the relay through its two files and sends it one control request. request() reads both
 * files first, joins the address and the path into a URL, and passes the prepared request through
 * exchange() and expectSuccess(). A missing or unusable file or address ends in the same APIError
 * with status 0 before anything is sent.
 */
#include "api/helper_client.hpp"

#include <QStringDecoder>

#include "platform/small_file.hpp"

namespace wardlet::app::api {

std::optional<QString> HelperClient::token() const {
    auto text = platform::readSmallFile(dataDir / "relay.token");
    if (!text) return std::nullopt;
    // Stateless makes a UTF-8 sequence cut off at the end of the file an error, instead of a rest
    // kept for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString token = utf8.decode(QByteArrayView(text->data(), qsizetype(text->size())));
    if (utf8.hasError()) return std::nullopt;
    return token.trimmed();
}

std::optional<QString> HelperClient::base() const {
    auto text = platform::readSmallFile(dataDir / "relay.info");
    if (!text) return std::nullopt;
    auto json = base::parseJson(*text);
    if (!json || !json->is_object()) return std::nullopt;
    auto it = json->find("control");
    if (it == json->end() || !it->is_string()) return std::nullopt;
    return "http://" + QString::fromStdString(it->get<std::string>());
}

QCoro::Task<Reply<QByteArray>> request(Http& http, HelperClient helper, QString path, QByteArray method,
                                       std::optional<base::Json> body) {
    const APIError notAnnounced{0, QString::fromLatin1(kHelperNotAnnounced)};
    auto token = helper.token();
    auto base = helper.base();
    if (!token || !base) co_return std::unexpected(notAnnounced);
    auto url = joinURL(*base, path);
    if (!url) co_return std::unexpected(notAnnounced);
    Outgoing out = prepare(*url, body);
    // An empty token file is not a failure: the request goes out without the header.
    if (!token->isEmpty()) out.request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    auto answer = co_await exchange(http, std::move(out), std::move(method));
    if (!answer) co_return std::unexpected(answer.error());
    co_return expectSuccess(*answer);
}

}  // namespace wardlet::app::api
