#pragma once

#include <QMap>
#include <QString>

#include <filesystem>
#include <optional>

#include <qcoro/qcorotask.h>

#include "api/records.hpp"
#include "platform/keychain.hpp"
#include "platform/task_result.hpp"

namespace wardlet::app::model {

// The host of api is this machine by name or loopback address (127.0.0.1,
// "localhost", "::1").
bool isLocalAPI(const QString& api);

// This machine's bearer token for each saved server. Every daemon has a token
// now, the one on this machine too: for a local server the keychain's token
// under its id comes first, else the daemon's own "api-token" in its data
// directory, read afresh each time; that file's token never goes to another
// host. A token the keychain refused to store is kept for the rest of the run.
class TokenStore {
public:
    TokenStore(platform::Keychain& keychain, std::filesystem::path dataDir);

    // The token to send (none: send no token); an error when a local server
    // has no keychain token and its daemon's token file cannot be read.
    QCoro::Task<TaskOutcome<std::optional<QString>>> tokenFor(api::KnownServer server);

    // Stores a token under account, or removes it when none or empty. A failed
    // write is returned, and the token is used for this run all the same.
    QCoro::Task<Status> store(QString account, std::optional<QString> token);

    const std::filesystem::path& dataDir() const { return dataDir_; }

private:
    platform::Keychain& keychain_;
    std::filesystem::path dataDir_;
    QMap<QString, QString> kept_;
};

}  // namespace wardlet::app::model
