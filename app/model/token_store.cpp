/*
 * Looks for a server's token in memory, then in the keychain, then, for a loopback server, in the
 * daemon's file, stopping at the first hit. Memory comes first because store() fills it only when
 * a keychain write fails, so what it holds is newer than what the keychain may still return.
 */
#include "model/token_store.hpp"

#include "model/derived.hpp"
#include "platform/small_file.hpp"

namespace wardlet::app::model {

bool isLocalAPI(const QString& api) {
    const auto host = hostOf(api);
    return host && (*host == QLatin1String("127.0.0.1") || *host == QLatin1String("localhost") ||
                    *host == QLatin1String("::1"));
}

TokenStore::TokenStore(platform::Keychain& keychain, std::filesystem::path dataDir)
    : keychain_(keychain), dataDir_(std::move(dataDir)) {}

QCoro::Task<TaskOutcome<std::optional<QString>>> TokenStore::tokenFor(api::KnownServer server) {
    if (auto it = kept_.constFind(server.id); it != kept_.constEnd()) co_return std::optional<QString>(*it);
    auto stored = co_await keychain_.get(server.id);
    // An empty stored token counts as missing, so the search goes on.
    if (stored && !stored->isEmpty()) co_return stored;
    if (!isLocalAPI(server.api)) co_return std::optional<QString>();
    // The error names the file.
    auto text = platform::readSmallFile(dataDir_ / "api-token");
    if (!text) co_return fail("cannot read the local daemon's token: " + text.error().message());
    // Trimming drops the file's final newline: "local-token\n" becomes "local-token".
    co_return std::optional<QString>(QString::fromUtf8(text->data(), qsizetype(text->size())).trimmed());
}

QCoro::Task<Status> TokenStore::store(QString account, std::optional<QString> token) {
    auto st = co_await keychain_.set(account, token);
    if (!st && token && !token->isEmpty()) {
        kept_.insert(account, *token);
        co_return st;
    }
    // After a successful write an older kept token must go, or tokenFor would return it ahead of
    // the new one.
    kept_.remove(account);
    co_return Status{};
}

}  // namespace wardlet::app::model
