import QtQuick
import Wardlet.Design
import "geometry.js" as Geometry

// A choice pill: `color` when selected, translucent white otherwise; hover
// brightens the unselected fill only.
Rectangle {
    required property color tint
    required property bool selected
    required property bool hovered

    objectName: "fill"
    radius: height / 2
    color: selected ? Geometry.withAlpha(tint, Tokens.pill.selectedFill)
                    : Qt.rgba(1, 1, 1, hovered ? Tokens.pill.fillHover : Tokens.pill.fill)
    border.width: Tokens.button.rimWidth
    border.color: selected ? Geometry.withAlpha(tint, Tokens.pill.selectedRim) : Qt.rgba(1, 1, 1, Tokens.pill.rim)

    Behavior on color { ColorAnimation { duration: Tokens.motion.pill.duration; easing.type: Tokens.motion.pill.easingType } }
    Behavior on border.color { ColorAnimation { duration: Tokens.motion.pill.duration; easing.type: Tokens.motion.pill.easingType } }
}
