import QtQuick
import QtQuick.Controls.Basic
import Wardlet.Model
import Wardlet.Views

// The settings window around its page.
ApplicationWindow {
    id: window

    required property AppModel model

    title: "Settings"
    width: 640
    height: 480

    SettingsView {
        objectName: "settingsRoot"
        anchors.fill: parent
        model: window.model
    }
}
