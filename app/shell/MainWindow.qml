import QtQuick
import QtQuick.Controls.Basic
import Wardlet.Model
import Wardlet.Views

// The main window around its page.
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

    MainView {
        objectName: "mainRoot"
        anchors.fill: parent
        model: window.model
    }
}
