pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design

// A page's title over its one-line description, leading-aligned: the header
// of the Rules, Network & Servers and Settings pages.
ColumnLayout {
    id: header

    property string title
    property string subtitle

    spacing: 4

    Text {
        objectName: "pageTitle"
        text: header.title
        color: "white"
        font.family: Tokens.font.rounded
        font.pixelSize: 30
        font.weight: Font.Bold
        Accessible.role: Accessible.Heading
    }

    Text {
        objectName: "pageSubtitle"
        text: header.subtitle
        color: Qt.rgba(1, 1, 1, 0.55)
        font.family: Tokens.font.family
        font.pixelSize: Tokens.textStyle.callout.size
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
}
