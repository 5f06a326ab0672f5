import QtQuick
import Wardlet.Design
import Qt5Compat.GraphicalEffects as GE
import "geometry.js" as Geometry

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
            gradient: StopsGradient {
                points: Tokens.shinyEdge.glowStops.map(p => [p[0], Geometry.withAlpha(edge.tint, p[1])])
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
        gradient: StopsGradient {
            points: Tokens.shinyEdge.hairlineStops.map(p => [p[0], Qt.rgba(1, 1, 1, p[1])])
        }
    }
}
