// The token the Dashboard page's embedded dashboard gets.
#include "model/app_model.hpp"

namespace wardlet::app::model {

namespace {

// Takes the server by value so the coroutine frame holds its own copy across the co_await; a
// reference to the caller's local would dangle. No server, no token and an empty token all give an
// invalid QVariant.
QCoro::Task<QVariant> tokenValue(TokenStore& tokens, std::optional<api::KnownServer> server) {
    if (!server) co_return QVariant();
    auto token = co_await tokens.tokenFor(*server);
    if (!token || !*token || (*token)->isEmpty()) co_return QVariant();
    co_return QVariant(**token);
}

}  // namespace

QCoro::QmlTask AppModel::dashboardToken(const QString& id) {
    std::optional<api::KnownServer> found;
    for (const auto& s : s_.known)
        if (s.id == id) {
            found = s;
            break;
        }
    return tokenValue(tokens_, std::move(found));
}

}  // namespace wardlet::app::model
