import QtQuick
import Wardlet.Design

// A button's label: the caller's symbol and text side by side, with the
// caller's spacing; a style adds none of its own.
Row {
    id: label

    property string text
    property string iconName
    property real fontSize: 13
    property real iconSize: fontSize
    property int weight: Tokens.font.semibold
    property color color: "white"

    Icon {
        objectName: "labelIcon"
        visible: label.iconName !== ""
        name: label.iconName
        size: label.iconSize
        color: label.color
        anchors.verticalCenter: parent.verticalCenter
    }

    Text {
        objectName: "labelText"
        visible: label.text !== ""
        text: label.text
        // Labels carry server names ("Forward to " + a name): never markup.
        textFormat: Text.PlainText
        color: label.color
        font.family: Tokens.font.family
        font.pixelSize: label.fontSize
        font.weight: label.weight
        anchors.verticalCenter: parent.verticalCenter
    }
}
