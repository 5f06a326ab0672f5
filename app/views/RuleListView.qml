pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Wardlet.Design
import Wardlet.Model

// The Rules page's list: one glass card holding a row per rule, a hairline
// between rows, scrolling as the page's thin-scroller view does. Rows are
// made as they scroll into view, so a long list costs only what shows.
Item {
    id: view

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    property var rules: []

    readonly property alias list: list

    ListView {
        id: list

        readonly property real leadingPadding: 20
        readonly property real trailingPadding: 14
        // The card's inset above its first and below its last row.
        readonly property real cardInset: 4
        readonly property var lastID: view.rules.length > 0 ? view.rules[view.rules.length - 1].id : undefined

        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        topMargin: Tokens.scroller.contentTop + cardInset
        bottomMargin: Tokens.scroller.contentBottom + cardInset
        reuseItems: true
        model: view.rules

        // Behind the rows, as tall as the list's content.
        Item {
            z: -1
            x: list.leadingPadding
            y: list.originY - list.cardInset
            width: list.width - list.leadingPadding - list.trailingPadding
            height: list.contentHeight + 2 * list.cardInset
            GlassSurface { radius: 16 }
        }

        delegate: Column {
            id: entry

            required property var modelData

            objectName: "rule-" + modelData.id
            x: list.leadingPadding
            width: list.width - list.leadingPadding - list.trailingPadding

            RuleGlassRow {
                rule: entry.modelData
                width: parent.width
                onDeleteRequested: view.model.removeRule(entry.modelData.id)
            }

            Item {
                objectName: "ruleSeparator"
                visible: entry.modelData.id !== list.lastID
                width: parent.width
                height: 1

                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    color: Qt.rgba(1, 1, 1, 0.08)
                }
            }
        }

        T.ScrollBar.vertical: ThinScrollBar { tint: view.theme.accent }
    }
}
