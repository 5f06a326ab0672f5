/*
 * Keeps two lists: given_ as the caller set it and shown_ as the views see it. A change of rows,
 * key field or limit runs apply, which turns shown_ into the wanted part of given_ in small steps,
 * each announced to the views around the change. Roles work apart from this and reset the model.
 */
#include "views/keyed_rows.hpp"

#include <QSet>

namespace wardlet::app::views {

namespace {
// The whole map's role; field roles follow it, so fields_[0] belongs to kRowRole + 1.
constexpr int kRowRole = Qt::UserRole + 1;
}

void KeyedRows::setRows(const QVariantList& rows) {
    given_ = rows;
    apply();
    emit rowsChanged();
}

void KeyedRows::setKeyField(const QString& field) {
    if (field == keyField_) return;
    keyField_ = field;
    apply();
    emit keyFieldChanged();
}

void KeyedRows::setLimit(int limit) {
    if (limit == limit_) return;
    limit_ = limit;
    apply();
    emit limitChanged();
}

// New roles change what every row gives: the views take them afresh.
void KeyedRows::setRoles(const QVariantMap& roles) {
    if (roles == roles_) return;
    beginResetModel();
    roles_ = roles;
    fields_.clear();
    // A QVariantMap iterates in key order, and roleNames walks the same map, so both number the
    // roles alike.
    for (auto it = roles_.cbegin(); it != roles_.cend(); ++it) fields_ << it.value().toString();
    endResetModel();
    emit rolesChanged();
}

// Rows without the key field all get the empty string and so share one identity.
QString KeyedRows::keyOf(const QVariant& row) const { return row.toMap().value(keyField_).toString(); }

void KeyedRows::removeGone(const QVariantList& wanted) {
    QSet<QString> keys;
    for (const QVariant& row : wanted) keys.insert(keyOf(row));
    // Goes from the end, so a removal does not shift the rows still to be checked. From a, b, c,
    // d, e to a, c, e it removes row 3, then row 1.
    for (int last = count() - 1; last >= 0;) {
        if (keys.contains(keyOf(shown_[last]))) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !keys.contains(keyOf(shown_[first - 1]))) --first;
        beginRemoveRows({}, first, last);
        shown_.erase(shown_.begin() + first, shown_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
}

// Removes the rows that went, then walks the wanted list once: a shown row
// of the same identity is moved up to its place (and updated when its
// fields differ), a new one inserted; what is left over at the end (a
// repeated identity) goes.
void KeyedRows::apply() {
    const QVariantList wanted = limit_ < 0 ? given_ : given_.mid(0, limit_);
    const int before = count();
    removeGone(wanted);
    for (int i = 0; i < wanted.size(); ++i) {
        const QString key = keyOf(wanted[i]);
        int found = -1;
        // Rows before i are already placed, so a second wanted row with the same key cannot take
        // the first one's place; it finds a later match or is inserted.
        for (int j = i; j < shown_.size(); ++j)
            if (keyOf(shown_[j]) == key) {
                found = j;
                break;
            }
        if (found < 0) {
            beginInsertRows({}, i, i);
            shown_.insert(i, wanted[i]);
            endInsertRows();
            continue;
        }
        // Qt refuses a move of a row onto itself. Here found is above i, so i is the destination
        // without adjustment.
        if (found != i) {
            beginMoveRows({}, found, found, {}, i);
            shown_.move(found, i);
            endMoveRows();
        }
        if (shown_[i] != wanted[i]) {
            shown_[i] = wanted[i];
            emit dataChanged(index(i), index(i));
        }
    }
    if (shown_.size() > wanted.size()) {
        beginRemoveRows({}, int(wanted.size()), int(shown_.size()) - 1);
        shown_.erase(shown_.begin() + wanted.size(), shown_.end());
        endRemoveRows();
    }
    if (count() != before) emit countChanged();
}

int KeyedRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant KeyedRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    if (role == kRowRole) return shown_[index.row()];
    const int field = role - kRowRole - 1;
    if (field < 0 || field >= fields_.size()) return {};
    return shown_[index.row()].toMap().value(fields_[field]);
}

QHash<int, QByteArray> KeyedRows::roleNames() const {
    QHash<int, QByteArray> names{{kRowRole, "row"}};
    int role = kRowRole;
    for (auto it = roles_.cbegin(); it != roles_.cend(); ++it)
        names.insert(++role, it.key().toUtf8());
    return names;
}

}  // namespace wardlet::app::views
