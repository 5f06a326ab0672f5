pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

// The Rules page's list: one glass card holding a row per rule, a hairline
// between rows, scrolling as the page's thin-scroller view does. Rows are
// made as they scroll into view, so a long list costs only what shows, and
// a new list from the server is applied as edits by rule id, so the rows
// that stay keep their place, their scroll position and their hover.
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

    // Each delegate takes its rule's fields as roles of their own.
    KeyedRows {
        id: rows
        rows: view.rules
        roles: ({ ruleID: "id", domain: "domain", kind: "kind", scopeGlobal: "global" })
    }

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
        model: rows

        delegate: Column {
            id: entry

            required property var ruleID
            required property string domain
            required property string kind
            required property bool scopeGlobal

            objectName: "rule-" + ruleID
            x: view.leadingPadding
            width: view.width - view.leadingPadding - view.trailingPadding

            RuleGlassRow {
                rule: ({ id: entry.ruleID, domain: entry.domain, kind: entry.kind, global: entry.scopeGlobal })
                width: parent.width
                onDeleteRequested: view.model.removeRule(entry.ruleID)
            }

            Item {
                objectName: "ruleSeparator"
                visible: entry.ruleID !== view.lastID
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
