/*
 * Wraps child items into rows. A pure function turns sizes into positions and a total extent, and
 * updatePolish() runs it twice, once without a limit and once for the current width. Changes to
 * spacing, width or children only ask for a polish, so several of them before a frame cost one
 * layout.
 */
#include "design/flow_layout.hpp"

#include <algorithm>
#include <limits>

namespace wardlet::app::design {

Flow flow(const QList<QSizeF>& sizes, double limit, double spacing, double rowSpacing) {
    Flow out;
    out.origins.reserve(sizes.size());
    double x = 0, y = 0, rowHeight = 0;
    for (const QSizeF& s : sizes) {
        // With a limit of 100, spacing 8 and widths 60, 30 and 20, the second child spans 68 to 98
        // and stays; the third would start at 106 and wraps.
        if (x > 0 && x + s.width() > limit) {
            x = 0;
            y += rowHeight + rowSpacing;
            rowHeight = 0;
        }
        out.origins.append({x, y});
        // Taken before the spacing is added, so a row's trailing gap does not count towards the
        // width.
        out.width = std::max(out.width, x + s.width());
        x += s.width() + spacing;
        rowHeight = std::max(rowHeight, s.height());
    }
    out.height = y + rowHeight;
    return out;
}

FlowLayout::FlowLayout(QQuickItem* parent) : QQuickItem(parent) {}

void FlowLayout::setSpacing(double s) {
    if (s == spacing_) return;
    spacing_ = s;
    emit spacingChanged();
    polish();
}

void FlowLayout::setRowSpacing(double s) {
    if (s == rowSpacing_) return;
    rowSpacing_ = s;
    emit rowSpacingChanged();
    polish();
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData& data) {
    if (change == ItemChildAddedChange) watch(data.item);
    if (change == ItemChildAddedChange || change == ItemChildRemovedChange) polish();
    QQuickItem::itemChange(change, data);
}

void FlowLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height has no say in the wrapping, and updatePolish() may change it itself, so reacting to
    // it would only ask for a needless pass.
    if (newGeometry.width() != oldGeometry.width()) polish();
}

void FlowLayout::watch(QQuickItem* child) {
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
}

QList<QQuickItem*> FlowLayout::placedChildren() const {
    QList<QQuickItem*> out;
    for (QQuickItem* child : childItems()) {
        // A hidden child takes neither room nor spacing and keeps its old position.
        if (child->isVisible()) out.append(child);
    }
    return out;
}

void FlowLayout::updatePolish() {
    const QList<QQuickItem*> children = placedChildren();
    QList<QSizeF> sizes;
    sizes.reserve(children.size());
    for (const QQuickItem* child : children) sizes.append({child->implicitWidth(), child->implicitHeight()});

    const double unlimited = std::numeric_limits<double>::infinity();
    // Measured without a limit, so the implicit width does not shrink with the current width. It
    // is set before width() is read below, as it can change that width.
    setImplicitWidth(flow(sizes, unlimited, spacing_, rowSpacing_).width);
    const Flow placed = flow(sizes, widthValid() ? width() : unlimited, spacing_, rowSpacing_);
    setImplicitHeight(placed.height);
    for (qsizetype i = 0; i < children.size(); ++i) {
        children[i]->setPosition(placed.origins[i]);
        children[i]->setSize(sizes[i]);
    }
}

}  // namespace wardlet::app::design
