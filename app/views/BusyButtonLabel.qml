pragma ComponentBehavior: Bound
import QtQuick
import Wardlet.Design

// A button label that turns into a small progress indicator beside the
// busy text while `busy`: the scan and connect buttons of the Network &
// Servers page.
Row {
    id: label

    property bool busy: false
    property string text
    property string busyText
    property string iconName
    property real fontSize: 13
    property color color: "white"

    spacing: 6

    GlassBusyIndicator {
        objectName: "busyIndicator"
        visible: label.busy
        running: label.busy
        implicitWidth: label.fontSize + 2
        implicitHeight: label.fontSize + 2
        anchors.verticalCenter: parent.verticalCenter
    }

    ButtonLabel {
        text: label.busy ? label.busyText : label.text
        iconName: label.busy ? "" : label.iconName
        spacing: 6
        fontSize: label.fontSize
        color: label.color
        anchors.verticalCenter: parent.verticalCenter
    }
}
