import QtQuick
import QtQuick.Controls.Basic
import Wardlet.Model

// The settings window; its root item is a placeholder until the views arrive.
ApplicationWindow {
    id: window

    required property AppModel model

    title: "Settings"
    width: 640
    height: 480

    Item {
        objectName: "settingsRoot"
        anchors.fill: parent

        Label {
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: window.model.linkText
        }
    }
}
