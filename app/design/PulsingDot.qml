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

    // The breath runs on the backdrop's 24 fps schedule rather than as an
    // animation, which would redraw the window at the display's rate.
    property real breathStart: 0

    // Opacity `elapsed` seconds into the breath: ease-in-out down to the dim
    // opacity over one period, back up over the next.
    function breathOpacity(elapsed) {
        const period = Tokens.motion.breathe.seconds
        const phase = (elapsed % (2 * period)) / period
        const t = phase < 1 ? phase : 2 - phase
        const eased = t < 0.5 ? 2 * t * t : 1 - Math.pow(-2 * t + 2, 2) / 2
        return 1 - (1 - Tokens.dot.dimOpacity) * eased
    }

    Timer {
        interval: Math.ceil(1000 / Tokens.backdrop.framesPerSecond)
        repeat: true
        running: dot.breathing
        onRunningChanged: {
            if (running) dot.breathStart = BackdropClock.referenceSeconds()
            else face.opacity = 1
        }
        onTriggered: face.opacity = dot.breathOpacity(BackdropClock.referenceSeconds() - dot.breathStart)
    }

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
    }
}
