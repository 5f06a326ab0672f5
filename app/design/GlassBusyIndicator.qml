import QtQuick
import QtQuick.Templates as T
import Wardlet.Design

// A small spinning arc in the theme's accent; still under reduced motion.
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
        visible: control.running
        RotationAnimation on rotation {
            running: control.running && control.visible && !Tokens.reduceMotion
            from: 0; to: 360
            duration: Tokens.popup.busyTurn
            loops: Animation.Infinite
        }
    }
}
