import QtQuick
import Wardlet.Design

// Glass behind a view: a faint white fill and a rim inside the edge, either
// the plain light one or a 1.5-point gradient of `stroke` (an empty list still
// counts as given). No padding, no shadow; it fills its parent. `concentric`
// asks for the container's corners, which Linux does not offer: the look is
// the plain one with `radius`. Takes no mouse events.
Item {
    id: glass

    property real radius: 0
    property var stroke: null
    property bool concentric: false

    readonly property bool gradientRim: stroke !== null && stroke !== undefined
    readonly property real rimWidth: gradientRim ? Tokens.glass.strokeWidth : Tokens.glass.rimWidth

    anchors.fill: parent
    enabled: false

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: glass.radius
        color: Qt.rgba(1, 1, 1, Tokens.glass.fill)
    }

    Rectangle {
        objectName: "rim"
        visible: !glass.gradientRim
        anchors.fill: parent
        radius: glass.radius
        color: "transparent"
        border.width: Tokens.glass.rimWidth
        border.color: Qt.rgba(1, 1, 1, Tokens.glass.rim)
    }

    GradientRim {
        objectName: "gradientRim"
        visible: glass.gradientRim
        anchors.fill: parent
        radius: glass.radius
        lineWidth: Tokens.glass.strokeWidth
        colors: glass.gradientRim ? glass.stroke : []
    }
}
