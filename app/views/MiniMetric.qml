import QtQuick
import Wardlet.Design

// One labelled number of the summary card: the value over its label, both
// shown as given; the value shrinks to three quarters before it is cut.
Column {
    id: metric

    property string label
    property string value
    property color tint: "white"
    // Points, drawn as pixels.
    readonly property real labelSize: 10.5

    spacing: 3

    Text {
        objectName: "metricValue"
        width: metric.width
        text: metric.value
        textFormat: Text.PlainText
        color: metric.tint
        font.family: Tokens.font.rounded
        font.pixelSize: 16
        font.bold: true
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 12
        maximumLineCount: 1
        elide: Text.ElideRight
    }

    Text {
        objectName: "metricLabel"
        width: metric.width
        text: metric.label
        textFormat: Text.PlainText
        color: Qt.rgba(1, 1, 1, 0.55)
        font.family: Tokens.font.family
        font.pixelSize: metric.labelSize
        font.weight: Font.Medium
        maximumLineCount: 1
        elide: Text.ElideRight
    }
}
