import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import Wardlet.Design

// A small turning arc in the theme's accent; still under reduced motion.
T.BusyIndicator {
    id: control

    implicitWidth: Tokens.popup.busySize
    implicitHeight: Tokens.popup.busySize

    contentItem: Item {
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: Tokens.popup.busyWidth
            border.color: Qt.rgba(1, 1, 1, Tokens.glass.rim)
        }
        Rectangle {
            objectName: "arc"
            width: parent.width / 2
            height: parent.height / 2
            color: "transparent"
            clip: true
            Rectangle {
                width: parent.width * 2
                height: parent.height * 2
                radius: width / 2
                color: "transparent"
                border.width: Tokens.popup.busyWidth
                border.color: Appearance.theme.accent
            }
        }
        id: spinner
        visible: control.running
        // Turned on the backdrop's 24 fps schedule, not by an animation that
        // would redraw the window at the display's rate; never while hidden.
        Timer {
            interval: Math.ceil(1000 / Tokens.backdrop.framesPerSecond)
            repeat: true
            running: control.running && control.visible && !Tokens.reduceMotion
                     && control.Window.visibility !== Window.Minimized && control.Window.visibility !== Window.Hidden
            onTriggered: spinner.rotation = (spinner.rotation + 360 * interval / Tokens.popup.busyTurn) % 360
        }
    }
}
