import QtQuick
import Wardlet.Design
import "geometry.js" as Geometry

// The circle behind an icon button: the working tint while hovered or
// pressed, the primary colour (white here) faintly at rest.
Item {
    id: body

    required property color tint
    required property bool hovered
    required property bool pressed

    readonly property color fillColor: pressed ? Geometry.withAlpha(tint, Tokens.iconButton.fillPressed)
                                     : hovered ? Geometry.withAlpha(tint, Tokens.iconButton.fillHover)
                                     : Qt.rgba(1, 1, 1, Tokens.iconButton.fill)
    readonly property color outlineColor: hovered ? Geometry.withAlpha(tint, Tokens.iconButton.outlineHover)
                                                  : Qt.rgba(1, 1, 1, Tokens.iconButton.outline)

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: width / 2
        color: body.fillColor
        Behavior on color { ColorAnimation { duration: Tokens.motion.hoverInOut.duration; easing.type: Tokens.motion.hoverInOut.easingType } }
    }

    Rectangle {
        objectName: "rim"
        anchors.fill: parent
        anchors.margins: -Tokens.iconButton.outlineWidth / 2
        radius: width / 2
        color: "transparent"
        border.width: Tokens.iconButton.outlineWidth
        border.color: body.outlineColor
        Behavior on border.color { ColorAnimation { duration: Tokens.motion.hoverInOut.duration; easing.type: Tokens.motion.hoverInOut.easingType } }
    }
}
