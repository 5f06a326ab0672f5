import QtQuick
import Wardlet.Design
import "geometry.js" as Geometry

// A faint fill of `color` with an outline of it centred on the edge; pressed
// wins over hovered.
Item {
    id: body

    required property color color
    required property real radius
    required property bool hovered
    required property bool pressed

    readonly property real fillOpacity: pressed ? Tokens.tonal.fillPressed : hovered ? Tokens.tonal.fillHover : Tokens.tonal.fill
    readonly property real outlineOpacity: pressed ? Tokens.tonal.outlinePressed : hovered ? Tokens.tonal.outlineHover : Tokens.tonal.outline

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: body.radius
        color: Geometry.withAlpha(body.color, body.fillOpacity)
        Behavior on color { ColorAnimation { duration: Tokens.motion.hoverInOut.duration; easing.type: Tokens.motion.hoverInOut.easingType } }
    }

    Rectangle {
        objectName: "rim"
        anchors.fill: parent
        anchors.margins: -Tokens.tonal.outlineWidth / 2
        radius: body.radius + Tokens.tonal.outlineWidth / 2
        color: "transparent"
        border.width: Tokens.tonal.outlineWidth
        border.color: Geometry.withAlpha(body.color, body.outlineOpacity)
        Behavior on border.color { ColorAnimation { duration: Tokens.motion.hoverInOut.duration; easing.type: Tokens.motion.hoverInOut.easingType } }
    }
}
