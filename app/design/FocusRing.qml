import QtQuick
import Wardlet.Design

// The visible keyboard focus of a control: a white ring just outside it.
Rectangle {
    property real targetRadius: 0

    anchors.fill: parent
    anchors.margins: -(Tokens.focusRing.gap + Tokens.focusRing.width)
    radius: targetRadius + Tokens.focusRing.gap + Tokens.focusRing.width
    color: "transparent"
    border.width: Tokens.focusRing.width
    border.color: Qt.rgba(1, 1, 1, Tokens.focusRing.opacity)
    enabled: false
}
