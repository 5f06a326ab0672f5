pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design

// The last action's message: a warning symbol and the text, on a card rimmed
// in coral and amber. No close control: the next successful action clears it.
Item {
    id: row

    property string text

    implicitWidth: content.implicitWidth + 2 * padding
    implicitHeight: content.implicitHeight + 2 * padding
    Layout.fillWidth: true

    readonly property real padding: 12

    GlassSurface {
        radius: 14
        stroke: [Qt.rgba(Theme.coral.r, Theme.coral.g, Theme.coral.b, 0.6),
                 Qt.rgba(Theme.amber.r, Theme.amber.g, Theme.amber.b, 0.35)]
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: row.padding
        spacing: 10

        Icon {
            name: "exclamationmark.triangle.fill"
            color: Theme.amber
            size: 13
            Layout.alignment: Qt.AlignVCenter
        }
        Text {
            objectName: "bannerText"
            text: row.text
            textFormat: Text.PlainText
            color: Theme.coral
            font.family: Tokens.font.family
            font.pixelSize: 13
            font.weight: Font.Medium
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
