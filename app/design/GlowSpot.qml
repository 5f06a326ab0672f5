import QtQuick
import Wardlet.Design
import QtQuick.Shapes
import "geometry.js" as Geometry

// A circle blurred by a Gaussian, drawn once as a radial falloff; moving it
// only moves the picture. Centred on (centerX, centerY) of its parent.
Shape {
    id: spot

    property color color: "white"
    property real diameter: 64
    property real blur: 18
    property real centerX: 0
    property real centerY: 0

    readonly property real sigma: blur * Tokens.backdrop.sigmaPerBlur
    readonly property real extent: diameter / 2 + 3 * sigma
    readonly property int stopCount: 12

    width: 2 * extent
    height: 2 * extent
    x: centerX - extent
    y: centerY - extent

    ShapePath {
        strokeColor: "transparent"
        fillGradient: RadialGradient {
            id: falloff
            centerX: spot.extent; centerY: spot.extent
            focalX: spot.extent; focalY: spot.extent
            centerRadius: spot.extent
        }
        PathSvg { path: Geometry.roundedRect(0, 0, spot.width, spot.height, 0) }
    }

    Component {
        id: stopComponent
        GradientStop {}
    }

    function rebuild() {
        const points = []
        for (let i = 0; i <= stopCount; ++i) {
            const f = i / stopCount
            points.push([f, Geometry.withAlpha(color, Geometry.blurredDisk(f * extent, diameter / 2, sigma))])
        }
        Geometry.setStops(falloff, stopComponent, points)
    }

    onColorChanged: rebuild()
    onDiameterChanged: rebuild()
    onSigmaChanged: rebuild()
    Component.onCompleted: rebuild()
}
