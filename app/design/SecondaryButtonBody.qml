import QtQuick
import Wardlet.Design

// The quiet capsule: translucent white with a thin rim inside the edge.
Rectangle {
    required property bool hovered

    objectName: "fill"
    radius: height / 2
    color: Qt.rgba(1, 1, 1, hovered ? Tokens.secondary.fillHover : Tokens.secondary.fill)
    border.width: Tokens.button.rimWidth
    border.color: Qt.rgba(1, 1, 1, hovered ? Tokens.secondary.rimHover : Tokens.secondary.rim)

    Behavior on color { ColorAnimation { duration: Tokens.motion.hover.duration; easing.type: Tokens.motion.hover.easingType } }
    Behavior on border.color { ColorAnimation { duration: Tokens.motion.hover.duration; easing.type: Tokens.motion.hover.easingType } }
}
