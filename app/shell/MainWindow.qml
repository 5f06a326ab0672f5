import QtQuick
import QtQuick.Controls.Basic
import Wardlet.Model

// The main window; its root item is a placeholder until the views arrive.
ApplicationWindow {
    id: window

    required property AppModel model
    signal settingsRequested()

    title: "WardletD"
    width: 1120
    height: 740
    minimumWidth: 920
    minimumHeight: 660

    Shortcut {
        sequence: "Ctrl+,"
        onActivated: window.settingsRequested()
    }

    Item {
        objectName: "mainRoot"
        anchors.fill: parent

        Label {
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: window.model.headline
        }
    }
}
