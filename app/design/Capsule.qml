import QtQuick
import Wardlet.Design
import QtQuick.Shapes
import "geometry.js" as Geometry

// A capsule filled with a diagonal gradient from `startColor` (top-leading)
// to `endColor` (bottom-trailing).
Shape {
    id: capsule

    property color startColor
    property color endColor
    property real radius: height / 2

    ShapePath {
        strokeColor: "transparent"
        fillGradient: LinearGradient {
            x1: 0; y1: 0
            x2: capsule.width; y2: capsule.height
            GradientStop { position: 0; color: capsule.startColor }
            GradientStop { position: 1; color: capsule.endColor }
        }
        PathSvg { path: Geometry.roundedRect(0, 0, capsule.width, capsule.height, capsule.radius) }
    }
}
