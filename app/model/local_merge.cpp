/*
 * Merges the daemon found on this machine into the saved servers and picks the keychain account
 * for its token. The merge edits its own copies and returns them with flags, so saving and
 * refreshing are left to the caller. Both functions look for the id first and use isLoopback to
 * keep a saved remote server apart from what answers on a loopback port.
 */
#include "model/local_merge.hpp"

#include <algorithm>

#include "model/derived.hpp"

namespace wardlet::app::model {

LocalMerge mergeLocal(QList<api::KnownServer> known, std::optional<QString> selectedID,
                      const QString& id, const QString& name, const QString& api) {
    LocalMerge m{std::move(known), std::move(selectedID)};
    auto byID = std::find_if(m.known.begin(), m.known.end(),
                             [&](const api::KnownServer& k) { return k.id == id; });
    if (byID != m.known.end()) {
        // An equal address ends the merge even when the names differ, so the saved name stays.
        if (byID->api == api) return m;
        if (!isLoopback(byID->api)) {
            m.claimedElsewhere = true;
            return m;
        }
        byID->api = api;
        byID->name = name;
        m.changed = m.moved = true;
        return m;
    }
    auto loopback = std::find_if(m.known.begin(), m.known.end(),
                                 [](const api::KnownServer& k) { return isLoopback(k.api); });
    if (loopback != m.known.end()) {
        // Compared before the entry is overwritten, because its old id is gone afterwards.
        if (m.selectedID == loopback->id) m.selectedID = id;
        *loopback = {id, name, api};
        m.changed = m.moved = true;
        return m;
    }
    m.known.push_back({id, name, api});
    m.changed = true;
    return m;
}

QString localTokenAccount(const QList<api::KnownServer>& known, const QString& id,
                          const QString& api) {
    for (const auto& k : known)
        if (k.id == id && !isLoopback(k.api)) return api;
    return id;
}

}  // namespace wardlet::app::model
