#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <QVariantMap>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace wardlet::app::views {

// A list view's model over rows (maps) that carry their identity under
// `keyField`: a new `rows` list removes, moves, inserts and updates rows by
// identity instead of resetting, so the delegates of unchanged rows stay and
// the list does not jump. Rows that went are removed first, each run of them
// on its own, so the rows between keep their places. `limit` keeps only the
// first rows (-1: all). Each delegate reads its map as `row`, and each role
// named in `roles` as the row's field that the role maps to.
class KeyedRows : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList rows READ rows WRITE setRows NOTIFY rowsChanged)
    Q_PROPERTY(QString keyField READ keyField WRITE setKeyField NOTIFY keyFieldChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    Q_PROPERTY(QVariantMap roles READ roles WRITE setRoles NOTIFY rolesChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

  public:
    explicit KeyedRows(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    QVariantList rows() const { return given_; }
    void setRows(const QVariantList& rows);
    QString keyField() const { return keyField_; }
    void setKeyField(const QString& field);
    int limit() const { return limit_; }
    void setLimit(int limit);
    QVariantMap roles() const { return roles_; }
    void setRoles(const QVariantMap& roles);
    int count() const { return int(shown_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

  signals:
    void rowsChanged();
    void keyFieldChanged();
    void limitChanged();
    void rolesChanged();
    void countChanged();

  private:
    void apply();
    // Removes the shown rows whose identity is not among keys.
    void removeGone(const QVariantList& wanted);
    QString keyOf(const QVariant& row) const;

    QVariantList given_;
    QVariantList shown_;
    QString keyField_ = QStringLiteral("id");
    int limit_ = -1;
    QVariantMap roles_;
    // The field of each role after `row`, in role order.
    QStringList fields_;
};

}  // namespace wardlet::app::views
