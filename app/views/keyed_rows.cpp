#include "views/keyed_rows.hpp"

namespace wardlet::app::views {

namespace {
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

QString KeyedRows::keyOf(const QVariant& row) const { return row.toMap().value(keyField_).toString(); }

// Walks the wanted list once: a shown row of the same identity is moved up
// to its place (and updated when its fields differ), a new one inserted;
// what is left over at the end was removed.
void KeyedRows::apply() {
    const QVariantList wanted = limit_ < 0 ? given_ : given_.mid(0, limit_);
    const int before = count();
    for (int i = 0; i < wanted.size(); ++i) {
        const QString key = keyOf(wanted[i]);
        int found = -1;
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
        if (found != i) {
            beginMoveRows({}, found, found, {}, i);
            shown_.move(found, i);
            endMoveRows();
        }
        if (shown_[i] != wanted[i]) {
            shown_[i] = wanted[i];
            emit dataChanged(index(i), index(i), {kRowRole});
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
    if (!index.isValid() || index.row() >= count() || role != kRowRole) return {};
    return shown_[index.row()];
}

QHash<int, QByteArray> KeyedRows::roleNames() const { return {{kRowRole, "row"}}; }

}  // namespace wardlet::app::views
