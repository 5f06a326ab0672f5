import QtQuick
import Wardlet.Design
import QtQuick.Window
import Qt5Compat.GraphicalEffects as GE
import "geometry.js" as Geometry

// The 7-point status dot: `color` with a glow, breathing between full and
// 0.35 opacity every second while active and shown (also when it turns active
// while already shown); grey and still otherwise, and still under reduced
// motion.
Item {
    id: dot

    property bool active: false
    property color color: Theme.teal

    readonly property bool breathing: active && visible && !Tokens.reduceMotion
                                      && Window.visibility !== Window.Minimized && Window.visibility !== Window.Hidden

    implicitWidth: Tokens.dot.size
    implicitHeight: Tokens.dot.size

    GE.RectangularGlow {
        objectName: "glow"
        anchors.fill: parent
        glowRadius: Tokens.dot.glowRadius
        cornerRadius: width / 2 + glowRadius
        color: dot.active ? Geometry.withAlpha(dot.color, Tokens.dot.glowOpacity) : "transparent"
        opacity: face.opacity
    }

    Rectangle {
        id: face
        objectName: "face"
        anchors.fill: parent
        radius: width / 2
        color: dot.active ? dot.color : Qt.rgba(1, 1, 1, Tokens.dot.inactive)

        SequentialAnimation on opacity {
            id: breath
            running: dot.breathing
            loops: Animation.Infinite
            NumberAnimation { to: Tokens.dot.dimOpacity; duration: Tokens.motion.breathe.duration; easing.type: Tokens.motion.breathe.easingType }
            NumberAnimation { to: 1; duration: Tokens.motion.breathe.duration; easing.type: Tokens.motion.breathe.easingType }
            onRunningChanged: if (!running) face.opacity = 1
        }
    }
}
