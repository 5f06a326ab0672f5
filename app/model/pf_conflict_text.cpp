#include "model/pf_conflict_text.hpp"

#include <QStringList>

namespace wardlet::app::model {

QString pfConflictText(const std::optional<api::PFConflict>& conflict) {
    if (!conflict) return {};
    QStringList entries;
    for (const auto& r : conflict->rules)
        entries << QStringLiteral("• %1\n   (%2)").arg(r.rule, r.anchor);
    const QString list = entries.join('\n');
    // A takeover points the rules at the server's address and port, so the
    // text says so rather than promising that only the port changes.
    if (conflict->editable)
        return QStringLiteral("These rules already redirect port 53:\n\n") + list +
               QStringLiteral("\n\nUpdate them to point at this server's address and port %1? "
                              "Your originals are saved and put back when you turn this off.")
                   .arg(conflict->port);
    return QStringLiteral("These rules are in /etc/pf.conf, so Wardlet cannot change them:\n\n") +
           list +
           QStringLiteral(
               "\n\nRemove them or move them into a pf anchor, or choose the Forwarder method.");
}

}  // namespace wardlet::app::model
