#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "base/result.hpp"

namespace wardlet::app::platform {

// The keychain service under which every server's token is kept; the account
// is the server's id.
inline constexpr char kKeychainService[] = "dev.wardlet.client";

// This machine's bearer token for each saved server, one item per server id.
// The system keychain answers asynchronously, so both operations are awaited
// on the main thread.
class Keychain {
public:
    virtual ~Keychain() = default;
    // The stored token, or none when there is none or it cannot be read.
    virtual QCoro::Task<std::optional<QString>> get(QString account) = 0;
    // Stores the token, or removes the item when the token is none or empty.
    // Removing never fails; a failed write is returned.
    virtual QCoro::Task<Status> set(QString account, std::optional<QString> token) = 0;
};

// The platform's keychain through QtKeychain (the Secret Service through
// libsecret on Linux, the Security framework's keychain on macOS). No
// plain-text file stands in when it is unavailable.
class SystemKeychain final : public Keychain {
public:
    QCoro::Task<std::optional<QString>> get(QString account) override;
    QCoro::Task<Status> set(QString account, std::optional<QString> token) override;
};

}  // namespace wardlet::app::platform
