import QtQuick
import "geometry.js" as Geometry

// A gradient from a list of [position, colour] pairs.
Gradient {
    id: gradient

    property var points: []

    property Component stopComponent: Component { GradientStop {} }

    onPointsChanged: Geometry.setStops(gradient, stopComponent, points)
    Component.onCompleted: Geometry.setStops(gradient, stopComponent, points)
}
