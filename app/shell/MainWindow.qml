import QtQuick
import QtQuick.Controls.Basic
import Wardlet.Model
import Wardlet.Views

// The main window around its root, without a title bar: the root draws the
// window's own controls, moves it by its background and names its minimum
// size.
ApplicationWindow {
    id: window

    required property AppModel model
    signal settingsRequested()

    title: "WardletD"
    width: 1120
    height: 740
    minimumWidth: root.minimumWidth
    minimumHeight: root.minimumHeight
    flags: Qt.Window | Qt.FramelessWindowHint
    color: "black"

    Shortcut {
        sequence: "Ctrl+,"
        onActivated: window.settingsRequested()
    }

    MainView {
        id: root
        objectName: "mainRoot"
        anchors.fill: parent
        model: window.model
    }
}
