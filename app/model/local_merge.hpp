#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "api/records.hpp"

namespace wardlet::app::model {

// The saved servers and selection after the daemon found on this machine at
// api, with id and name from its discovery record, is merged in.
struct LocalMerge {
    QList<api::KnownServer> known;
    std::optional<QString> selectedID;
    // known or selectedID changed: they are to be saved.
    bool changed = false;
    // A saved server's address (or the entry itself) was replaced: its
    // pulled state is stale.
    bool moved = false;
    // The id belongs to a saved server on another host. Nothing is saved:
    // a loopback port may be anyone's, and the address of a saved server
    // moves only from loopback to loopback, else the daemon there would be
    // handed that server's token.
    bool claimedElsewhere = false;
};

// The saved server with id moves to api (taking name) when it is on
// loopback too; else the first saved loopback server is replaced by it
// (the selection follows); else it is appended. Nothing is removed.
LocalMerge mergeLocal(QList<api::KnownServer> known, std::optional<QString> selectedID,
                      const QString& id, const QString& name, const QString& api);

// The keychain account whose token may go to the daemon on this machine at
// api that reports id: id, unless a saved server on another host holds that
// id, whose token must not go to whatever answers on a loopback port; then
// the address.
QString localTokenAccount(const QList<api::KnownServer>& known, const QString& id,
                          const QString& api);

}  // namespace wardlet::app::model
