pragma ComponentBehavior: Bound
import QtQuick
import Wardlet.Design
import Wardlet.Model

// The settings window's root: the backdrop behind the Settings page, in the
// stored theme; it names its window's minimum and ideal sizes.
Item {
    id: root

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    readonly property int minimumWidth: 640
    readonly property int minimumHeight: 600
    readonly property int idealWidth: 780
    readonly property int idealHeight: 720

    implicitWidth: idealWidth
    implicitHeight: idealHeight

    AnimatedBackground { theme: root.theme }

    SettingsView {
        objectName: "settingsPage"
        anchors.fill: parent
        model: root.model
    }
}
