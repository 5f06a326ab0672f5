import QtQuick
import Wardlet.Design
import QtQuick.Layouts
import QtQuick.Templates as T

// One navigation entry of the sidebar: symbol, title and an optional count,
// with its selected and hover looks. The whole rounded rectangle is the
// button; `badge` below 1 (or none) shows no count. A title with a count that
// does not fit the row at the design's sizes (Inter is wider than the
// platform's font) first takes what it lacks from the count's side padding,
// then from its own letter spacing, both within a limit, and only then elides.
T.AbstractButton {
    id: row

    property string title
    property string systemImage
    property var badge: null
    property bool selected: false

    readonly property bool showsBadge: badge !== null && badge !== undefined && badge >= 1
    readonly property color ink: selected ? "white" : Qt.rgba(1, 1, 1, hovered ? Tokens.row.textHover : Tokens.row.text)

    implicitWidth: content.implicitWidth + leftPadding + rightPadding
    implicitHeight: content.implicitHeight + topPadding + bottomPadding
    leftPadding: Tokens.row.horizontalPadding
    rightPadding: Tokens.row.horizontalPadding
    topPadding: Tokens.row.verticalPadding
    bottomPadding: Tokens.row.verticalPadding
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    text: title
    Accessible.name: title

    // Hover and selection each move with their own spring.
    property bool selectChangedLast: false
    onSelectedChanged: selectChangedLast = true
    onHoveredChanged: selectChangedLast = false
    readonly property QtObject spring: selectChangedLast ? Tokens.motion.rowSelect : Tokens.motion.rowHover

    // What the title lacks at the design's sizes, and where it is taken from.
    readonly property real titleRoom: availableWidth - Tokens.row.symbolWidth - Tokens.row.spacing
                                      - (showsBadge ? Tokens.row.minimumGap + count.implicitWidth
                                                      + 2 * Tokens.row.countHorizontalPadding : 0)
    readonly property real titleShortfall: Math.max(0, naturalTitle.advanceWidth - titleRoom)
    readonly property real countPadding: Tokens.row.countHorizontalPadding
                                         - Math.min(titleShortfall / 2, Tokens.row.countHorizontalPadding - Tokens.row.countPaddingFloor)
    readonly property real titleTracking: {
        const left = titleShortfall - 2 * (Tokens.row.countHorizontalPadding - countPadding)
        // Two points to spare: the layout rounds the title's width down.
        return left > 0 && title.length > 0 ? Math.max(Tokens.row.titleTrackingFloor, -(left + 2) / title.length) : 0
    }

    TextMetrics {
        id: naturalTitle
        text: row.title
        font.family: Tokens.font.family
        font.pixelSize: Tokens.row.titleSize
        font.weight: Font.Medium
    }

    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()

    background: Rectangle {
        objectName: "background"
        radius: Tokens.row.radius
        color: row.selected ? Qt.rgba(1, 1, 1, Tokens.row.selectedFill)
                            : row.hovered ? Qt.rgba(1, 1, 1, Tokens.row.hoverFill) : "transparent"
        Behavior on color { ColorAnimation { duration: row.spring.duration; easing.type: row.spring.easingType } }

        FocusRing {
            visible: row.visualFocus
            targetRadius: Tokens.row.radius
        }
    }

    contentItem: RowLayout {
        id: content
        spacing: 0

        Item {
            implicitWidth: Tokens.row.symbolWidth
            implicitHeight: Tokens.row.symbolSize
            Layout.rightMargin: Tokens.row.spacing
            Icon {
                objectName: "symbol"
                anchors.centerIn: parent
                name: row.systemImage
                size: Tokens.row.symbolSize
                color: row.ink
            }
        }

        Text {
            objectName: "title"
            text: row.title
            color: row.ink
            font.family: Tokens.font.family
            font.pixelSize: Tokens.row.titleSize
            font.weight: Font.Medium
            font.letterSpacing: row.titleTracking
            elide: Text.ElideRight
            Layout.fillWidth: true
            Behavior on color { ColorAnimation { duration: row.spring.duration; easing.type: row.spring.easingType } }
        }

        Rectangle {
            objectName: "count"
            visible: row.showsBadge
            implicitWidth: count.implicitWidth + 2 * row.countPadding
            // The flexible space before the count: at least this much.
            Layout.leftMargin: Tokens.row.minimumGap
            implicitHeight: count.implicitHeight + 2 * Tokens.row.countVerticalPadding
            radius: height / 2
            color: Qt.rgba(1, 1, 1, row.selected ? Tokens.row.countFillSelected : Tokens.row.countFill)

            Text {
                id: count
                objectName: "countText"
                anchors.centerIn: parent
                text: row.showsBadge ? Math.trunc(row.badge).toString() : ""
                color: row.selected ? "white" : Qt.rgba(1, 1, 1, Tokens.row.countText)
                font.family: Tokens.font.family
                font.pixelSize: Tokens.row.countSize
                font.weight: Tokens.font.semibold
            }
        }
    }
}
