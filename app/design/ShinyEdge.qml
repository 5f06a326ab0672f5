import QtQuick
import Wardlet.Design
import Qt5Compat.GraphicalEffects as GE

// A light streak for a panel's trailing edge: a soft tinted glow under a
// white hairline, brightest at mid-height, fading at both ends. Lay it along
// the edge (anchors.right, top, bottom); it takes no mouse events.
Item {
    id: edge

    property color tint: "white"

    readonly property real sigma: Tokens.shinyEdge.glowBlur * Tokens.backdrop.sigmaPerBlur

    implicitWidth: Tokens.shinyEdge.glowWidth
    enabled: false

    // The blurred column: its vertical stops, faded sideways by the blur's falloff.
    Item {
        id: glow
        objectName: "glow"
        width: Tokens.shinyEdge.glowWidth + 6 * edge.sigma
        height: parent.height
        anchors.right: parent.right
        anchors.rightMargin: -3 * edge.sigma
        visible: false

        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: Tokens.shinyEdge.glowStops[0][0]; color: Qt.rgba(edge.tint.r, edge.tint.g, edge.tint.b, Tokens.shinyEdge.glowStops[0][1]) }
                GradientStop { position: Tokens.shinyEdge.glowStops[1][0]; color: Qt.rgba(edge.tint.r, edge.tint.g, edge.tint.b, Tokens.shinyEdge.glowStops[1][1]) }
                GradientStop { position: Tokens.shinyEdge.glowStops[2][0]; color: Qt.rgba(edge.tint.r, edge.tint.g, edge.tint.b, Tokens.shinyEdge.glowStops[2][1]) }
                GradientStop { position: Tokens.shinyEdge.glowStops[3][0]; color: Qt.rgba(edge.tint.r, edge.tint.g, edge.tint.b, Tokens.shinyEdge.glowStops[3][1]) }
                GradientStop { position: Tokens.shinyEdge.glowStops[4][0]; color: Qt.rgba(edge.tint.r, edge.tint.g, edge.tint.b, Tokens.shinyEdge.glowStops[4][1]) }
            }
        }
    }

    Rectangle {
        id: sideways
        anchors.fill: glow
        visible: false
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 3 * edge.sigma / sideways.width; color: "white" }
            GradientStop { position: 1 - 3 * edge.sigma / sideways.width; color: "white" }
            GradientStop { position: 1; color: "transparent" }
        }
    }

    GE.OpacityMask {
        anchors.fill: glow
        source: glow
        maskSource: sideways
        cached: true
    }

    Rectangle {
        objectName: "hairline"
        width: Tokens.shinyEdge.hairlineWidth
        height: parent.height
        anchors.right: parent.right
        gradient: Gradient {
            GradientStop { position: Tokens.shinyEdge.hairlineStops[0][0]; color: Qt.rgba(1, 1, 1, Tokens.shinyEdge.hairlineStops[0][1]) }
            GradientStop { position: Tokens.shinyEdge.hairlineStops[1][0]; color: Qt.rgba(1, 1, 1, Tokens.shinyEdge.hairlineStops[1][1]) }
            GradientStop { position: Tokens.shinyEdge.hairlineStops[2][0]; color: Qt.rgba(1, 1, 1, Tokens.shinyEdge.hairlineStops[2][1]) }
            GradientStop { position: Tokens.shinyEdge.hairlineStops[3][0]; color: Qt.rgba(1, 1, 1, Tokens.shinyEdge.hairlineStops[3][1]) }
            GradientStop { position: Tokens.shinyEdge.hairlineStops[4][0]; color: Qt.rgba(1, 1, 1, Tokens.shinyEdge.hairlineStops[4][1]) }
        }
    }
}
