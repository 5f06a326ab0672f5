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
    readonly property real leadingPadding: 20
    readonly property real trailingPadding: 14
    // The card's inset above its first and below its last row.
    readonly property real cardInset: 4
    readonly property var lastID: rules.length > 0 ? rules[rules.length - 1].id : undefined

    clip: true

    // Behind the rows and moving with them, as tall as the list's content.
    Item {
        objectName: "ruleCard"
        x: view.leadingPadding
        y: list.originY - list.contentY - view.cardInset
        width: view.width - view.leadingPadding - view.trailingPadding
        height: list.contentHeight + 2 * view.cardInset
        GlassSurface { radius: 16 }
    }

    ListView {
        id: list

        anchors.fill: parent
        boundsBehavior: Flickable.StopAtBounds
        topMargin: Tokens.scroller.contentTop + view.cardInset
        bottomMargin: Tokens.scroller.contentBottom + view.cardInset
        reuseItems: true
        model: view.rules

        delegate: Column {
            id: entry

            required property var modelData

            objectName: "rule-" + modelData.id
            x: view.leadingPadding
            width: view.width - view.leadingPadding - view.trailingPadding

            RuleGlassRow {
                rule: entry.modelData
                width: parent.width
                onDeleteRequested: view.model.removeRule(entry.modelData.id)
            }

            Item {
                objectName: "ruleSeparator"
                visible: entry.modelData.id !== view.lastID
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
