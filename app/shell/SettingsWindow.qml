import QtQuick
import QtQuick.Controls.Basic
import Wardlet.Model
import Wardlet.Views

// The settings window around its root, opened at the root's ideal size and
// no smaller than its minimum.
ApplicationWindow {
    id: window

    required property AppModel model

    title: "Settings"
    width: root.idealWidth
    height: root.idealHeight
    minimumWidth: root.minimumWidth
    minimumHeight: root.minimumHeight
    color: "black"

    SettingsWindowContainer {
        id: root
        objectName: "settingsRoot"
        anchors.fill: parent
        model: window.model
    }
}
