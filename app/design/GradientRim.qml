import QtQuick
import Wardlet.Design
import QtQuick.Shapes
import "geometry.js" as Geometry

// A rim of width `lineWidth` just inside a rounded rectangle, painted with a
// gradient from the top-leading to the bottom-trailing corner.
Shape {
    id: rim

    property var colors: []
    property real radius: 0
    property real lineWidth: 1.5

    ShapePath {
        strokeColor: "transparent"
        fillRule: ShapePath.OddEvenFill
        fillGradient: LinearGradient {
            id: diagonal
            x1: 0; y1: 0
            x2: rim.width; y2: rim.height
        }
        PathSvg { path: Geometry.ring(rim.width, rim.height, rim.radius, rim.lineWidth) }
    }

    Component {
        id: stopComponent
        GradientStop {}
    }

    function rebuild() {
        const list = colors || []
        Geometry.setStops(diagonal, stopComponent, list.map((c, i) => [list.length > 1 ? i / (list.length - 1) : 0, c]))
    }

    onColorsChanged: rebuild()
    Component.onCompleted: rebuild()
}
