import QtQuick
import Wardlet.Design
import Qt5Compat.GraphicalEffects as GE
import "geometry.js" as Geometry

// The filled call-to-action capsule: a diagonal gradient of `color`, a white
// rim inside the edge and a coloured glow three points below.
Item {
    id: body

    required property color color
    required property bool hovered

    readonly property real fillStart: hovered ? Tokens.primary.fillHover : Tokens.primary.fill
    readonly property var glow: hovered ? Tokens.primary.glowHover : Tokens.primary.glow

    GE.RectangularGlow {
        objectName: "glow"
        anchors.fill: parent
        anchors.topMargin: Tokens.primary.glowOffsetY
        anchors.bottomMargin: -Tokens.primary.glowOffsetY
        glowRadius: body.glow.radius
        cornerRadius: body.height / 2 + glowRadius
        color: Geometry.withAlpha(body.color, body.glow.opacity)
        Behavior on glowRadius { NumberAnimation { duration: Tokens.motion.hover.duration; easing.type: Tokens.motion.hover.easingType } }
        Behavior on color { ColorAnimation { duration: Tokens.motion.hover.duration; easing.type: Tokens.motion.hover.easingType } }
    }

    Capsule {
        objectName: "fill"
        anchors.fill: parent
        startColor: Geometry.withAlpha(body.color, body.fillStart)
        endColor: Geometry.withAlpha(body.color, Tokens.primary.fillEnd)
        Behavior on startColor { ColorAnimation { duration: Tokens.motion.hover.duration; easing.type: Tokens.motion.hover.easingType } }
    }

    Rectangle {
        objectName: "rim"
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: Tokens.button.rimWidth
        border.color: Qt.rgba(1, 1, 1, Tokens.primary.rim)
    }
}
