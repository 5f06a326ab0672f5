import QtQuick
import Wardlet.Design
import QtQuick.Templates as T

// The app's tooltip: dark glass, white text; never the platform's palette.
T.ToolTip {
    id: tip

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 6
    delay: 500
    padding: 6
    leftPadding: 9
    rightPadding: 9
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Text {
        text: tip.text
        color: "white"
        font.family: Tokens.font.family
        font.pixelSize: Tokens.textStyle.callout.size
    }

    background: Rectangle {
        radius: 7
        color: Tokens.color.popupFill
        border.width: Tokens.glass.rimWidth
        border.color: Qt.rgba(1, 1, 1, Tokens.glass.rim)
    }
}
