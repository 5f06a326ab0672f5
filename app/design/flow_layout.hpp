#pragma once

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace wardlet::app::design {

// Where a run of children goes: one pass serves both measuring and placing.
struct Flow {
    QList<QPointF> origins;  // top-leading corner of each child, from (0, 0)
    double width = 0;        // the widest row's extent
    double height = 0;       // the last row's bottom
};

// Children side by side at their ideal sizes, wrapping onto further rows like
// words when `limit` runs out; a row's first child is never wrapped.
Flow flow(const QList<QSizeF>& sizes, double limit, double spacing, double rowSpacing);

// Places its visible children at their implicit sizes in wrapping rows. Its
// implicit width is one row of them all; its implicit height is what the rows
// need under its current width (one row while no width is set).
class FlowLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    Q_PROPERTY(double rowSpacing READ rowSpacing WRITE setRowSpacing NOTIFY rowSpacingChanged)

public:
    explicit FlowLayout(QQuickItem* parent = nullptr);

    // Places the children now rather than before the next frame.
    Q_INVOKABLE void forceLayout() { updatePolish(); }

    double spacing() const { return spacing_; }
    void setSpacing(double s);
    double rowSpacing() const { return rowSpacing_; }
    void setRowSpacing(double s);

signals:
    void spacingChanged();
    void rowSpacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    QList<QQuickItem*> placedChildren() const;
    void watch(QQuickItem* child);

    double spacing_ = 8;
    double rowSpacing_ = 8;
};

}  // namespace wardlet::app::design
