pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Qt5Compat.GraphicalEffects as GE

// One rule of the Rules page: its kind as a glowing dot and a badge, the
// domain as the server stored it, the scope, and for this machine's own rules
// a remove button (a global rule cannot be removed from here).
Item {
    id: row

    property var rule: ({ id: 0, domain: "", kind: "deny", global: false })

    signal deleteRequested()

    readonly property bool allows: rule.kind === "allow"
    readonly property color kindColor: allows ? Theme.teal : Theme.coral
    readonly property bool hover: hoverHandler.hovered

    // Rows without a remove button keep its height, so every row is as tall
    // and a long list's length and scroll position are exact.
    implicitHeight: Math.max(content.implicitHeight, remove.implicitHeight) + 20
    implicitWidth: content.implicitWidth + 32

    HoverHandler { id: hoverHandler }

    Rectangle {
        objectName: "hoverFill"
        anchors.fill: parent
        color: Qt.rgba(1, 1, 1, row.hover ? 0.05 : 0)
        Behavior on color { ColorAnimation { duration: Appearance.reduceMotion ? 0 : 120; easing.type: Easing.OutQuad } }
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        Item {
            objectName: "kindDot"
            implicitWidth: 8
            implicitHeight: 8

            GE.RectangularGlow {
                anchors.fill: parent
                glowRadius: 4
                cornerRadius: width / 2 + glowRadius
                color: Qt.rgba(row.kindColor.r, row.kindColor.g, row.kindColor.b, 0.75)
            }
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: row.kindColor
            }
        }

        Text {
            objectName: "ruleDomain"
            text: row.rule.domain
            textFormat: Text.PlainText
            color: "white"
            font.family: Tokens.font.mono
            font.pixelSize: 13
            font.weight: Font.Medium
            elide: Text.ElideMiddle
            Layout.fillWidth: true
        }

        StatusBadge {
            objectName: "ruleKindBadge"
            text: row.allows ? qsTr("ALLOW") : qsTr("BLOCK")
            color: row.kindColor
        }

        Text {
            objectName: "ruleScope"
            text: row.rule.global ? qsTr("Global") : qsTr("This Mac")
            color: Tokens.color.secondaryLabel
            font.family: Tokens.font.family
            font.pixelSize: 11
            horizontalAlignment: Text.AlignRight
            Layout.preferredWidth: 65
        }

        ModernIconButtonStyle {
            id: remove
            objectName: "removeRuleButton"
            visible: !row.rule.global
            icon.name: "trash"
            color: Tokens.color.secondaryLabel
            hoverTint: Theme.coral
            diameter: 26
            toolTip: qsTr("Remove Rule")
            Layout.leftMargin: 4
            onClicked: row.deleteRequested()
        }
    }
}
