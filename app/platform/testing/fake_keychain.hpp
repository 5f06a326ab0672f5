#pragma once

#include <QMap>

#include "platform/keychain.hpp"

namespace wardlet::app::platform {

// An in-memory keychain; failWrites makes every write fail as a locked or
// missing keychain does.
class FakeKeychain final : public Keychain {
public:
    QCoro::Task<std::optional<QString>> get(QString account) override {
        auto it = items.constFind(account);
        if (it == items.constEnd()) co_return std::nullopt;
        co_return *it;
    }

    QCoro::Task<Status> set(QString account, std::optional<QString> token) override {
        items.remove(account);
        if (!token || token->isEmpty()) co_return Status{};
        if (failWrites) co_return fail("keychain: the collection is locked");
        items.insert(account, *token);
        co_return Status{};
    }

    QMap<QString, QString> items;
    bool failWrites = false;
};

}  // namespace wardlet::app::platform
