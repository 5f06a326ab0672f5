pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design

// One figure on a small glass card: the symbol and title, the value large,
// a line of explanation. It shows what it is given, as given, and takes all
// the width it is offered; its height follows its three lines.
Item {
    id: card

    property string title
    property string value
    property string subtext
    property string systemImage
    // The symbol's gradient, top to bottom.
    property var colors: []

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding
    Layout.fillWidth: true

    readonly property real padding: 15

    GlassSurface {
        radius: 18
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: 8

        RowLayout {
            spacing: 8
            Layout.fillWidth: true

            Icon {
                objectName: "statIcon"
                name: card.systemImage
                size: 13
                gradient: card.colors
                verticalGradient: true
                Layout.alignment: Qt.AlignVCenter
            }
            Text {
                objectName: "statTitle"
                text: card.title
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.6)
                font.family: Tokens.font.family
                font.pixelSize: Tokens.textStyle.caption.size
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }

        Text {
            objectName: "statValue"
            text: card.value
            textFormat: Text.PlainText
            color: "white"
            font.family: Tokens.font.rounded
            font.pixelSize: 20
            font.weight: Tokens.font.semibold
            maximumLineCount: 1
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 14  // 70 % of 20, then cut
            elide: Text.ElideRight
            Layout.fillWidth: true
        }

        Text {
            objectName: "statSubtext"
            text: card.subtext
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.45)
            font.family: Tokens.font.family
            font.pixelSize: Tokens.textStyle.caption2.size
            font.weight: Tokens.textStyle.caption2.weight
            maximumLineCount: 1
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
}
