import QtQuick
import Wardlet.Design
import QtQuick.Window

// The window's backdrop: the theme's vertical gradient and two blurred glows
// drifting with the wall clock (seconds since 2001), so every window shows them
// where the clock puts them. Redraws at most 24 times a second, never while
// its window is hidden or minimised, and holds still under reduced motion.
Item {
    id: backdrop

    property WardletTheme theme: Appearance.theme
    property real t: BackdropClock.referenceSeconds()

    readonly property bool animating: ticker.running
    readonly property var glowA: Tokens.backdrop.glowA
    readonly property var glowB: Tokens.backdrop.glowB
    readonly property color glowAColor: theme.primaryColors.length > 0 ? theme.primaryColors[0] : Theme.blue
    readonly property color glowBColor: theme.secondaryColors.length > 0 ? theme.secondaryColors[theme.secondaryColors.length - 1] : Theme.violet

    anchors.fill: parent
    enabled: false  // clicks reach nothing here
    clip: true

    Timer {
        id: ticker
        interval: Math.ceil(1000 / Tokens.backdrop.framesPerSecond)
        repeat: true
        running: backdrop.visible && !Tokens.reduceMotion
                 && backdrop.Window.visibility !== Window.Minimized
                 && backdrop.Window.visibility !== Window.Hidden
        onTriggered: backdrop.t = BackdropClock.referenceSeconds()
    }

    Rectangle {
        objectName: "gradient"
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: backdrop.theme.background[0] }
            GradientStop { position: 1; color: backdrop.theme.background[1] }
        }
    }

    GlowSpot {
        objectName: "glowA"
        color: backdrop.glowAColor
        opacity: backdrop.glowA.opacity
        diameter: Math.min(backdrop.glowA.diameter, backdrop.height)
        blur: backdrop.glowA.blur
        centerX: backdrop.width / 2 + backdrop.glowA.xAmplitude * Math.sin(backdrop.t / backdrop.glowA.xDivisor)
        centerY: backdrop.height / 2 + backdrop.glowA.yAmplitude * Math.cos(backdrop.t / backdrop.glowA.yDivisor) + backdrop.glowA.yShift
    }

    GlowSpot {
        objectName: "glowB"
        color: backdrop.glowBColor
        opacity: backdrop.glowB.opacity
        diameter: Math.min(backdrop.glowB.diameter, backdrop.height)
        blur: backdrop.glowB.blur
        centerX: backdrop.width / 2 + backdrop.glowB.xAmplitude * Math.cos(backdrop.t / backdrop.glowB.xDivisor)
        centerY: backdrop.height / 2 + backdrop.glowB.yAmplitude * Math.sin(backdrop.t / backdrop.glowB.yDivisor) + backdrop.glowB.yShift
    }
}
