import QtQuick
import Wardlet.Design
import Qt5Compat.GraphicalEffects as GE

// Clips its content to a rounded rectangle of `minimumRadius` (the container's
// corners are not known on Linux), with a white rim of `borderOpacity` inside
// the edge when that is above 0.
Item {
    id: clipper

    property real minimumRadius: 10
    property real borderOpacity: 0
    default property alias content: holder.data

    Item {
        id: holder
        anchors.fill: parent
        layer.enabled: true
        layer.effect: GE.OpacityMask {
            maskSource: Rectangle {
                width: holder.width
                height: holder.height
                radius: clipper.minimumRadius
            }
        }
    }

    Rectangle {
        objectName: "border"
        visible: clipper.borderOpacity > 0
        anchors.fill: parent
        radius: clipper.minimumRadius
        color: "transparent"
        border.width: Tokens.glass.clipBorderWidth
        border.color: Qt.rgba(1, 1, 1, clipper.borderOpacity)
        enabled: false
    }
}
