import QtQuick
import Wardlet.Design
import QtQuick.Controls.impl as Impl
import "symbols.js" as Symbols
import Qt5Compat.GraphicalEffects as GE

// One of our own symbols (icons/<name>.svg) at `size` points, in `color`, or
// painted with `gradient` (two or more colours, top-leading to bottom-trailing,
// or top to bottom with `verticalGradient`).
// An unknown name draws nothing and warns.
Item {
    id: icon

    property string name
    property real size: 14
    property color color: "white"
    property var gradient: null
    property bool verticalGradient: false

    // The one shared list (a library's), not a copy per symbol.
    readonly property var knownNames: Symbols.names
    readonly property bool known: Symbols.has(name)
    readonly property bool painted: gradient !== null && gradient !== undefined && gradient.length > 0

    implicitWidth: size
    implicitHeight: size
    visible: known

    readonly property url file: known ? Qt.resolvedUrl("icons/" + name + ".svg") : ""
    readonly property size pictureSize: Qt.size(Math.ceil(size * 2), Math.ceil(size * 2))

    // One colour: the black symbol tinted as it is decoded, a picture like any
    // other (it shares the window's picture batches; no effect pass). The
    // tint is what a colour overlay of `color` makes of black: its colour
    // times its alpha, opaque.
    Impl.ColorImage {
        objectName: "tinted"
        anchors.fill: parent
        visible: !icon.painted
        source: icon.painted ? "" : icon.file
        sourceSize: icon.pictureSize
        smooth: true
        color: Qt.rgba(icon.color.r * icon.color.a, icon.color.g * icon.color.a, icon.color.b * icon.color.a, 1)
    }

    // A gradient: made only for the symbols painted with one.
    Loader {
        anchors.fill: parent
        active: icon.painted
        sourceComponent: Item {
            Image {
                id: glyph
                anchors.fill: parent
                source: icon.file
                sourceSize: icon.pictureSize
                smooth: true
                visible: false
            }

            GE.LinearGradient {
                id: fill
                anchors.fill: parent
                visible: false
                start: Qt.point(0, 0)
                end: Qt.point(icon.verticalGradient ? 0 : width, height)
                gradient: Gradient {
                    GradientStop { position: 0; color: icon.painted ? icon.gradient[0] : "transparent" }
                    GradientStop { position: 1; color: icon.painted ? icon.gradient[icon.gradient.length - 1] : "transparent" }
                }
            }

            GE.OpacityMask {
                anchors.fill: parent
                source: fill
                maskSource: glyph
                cached: true
            }
        }
    }

    // Reads the list itself: in onNameChanged, `known` may still be the old name's.
    function checkName() {
        if (name !== "" && !Symbols.has(name)) console.warn("Icon: no symbol named \"" + name + "\"")
    }
    property bool completed: false
    onNameChanged: if (completed) checkName()
    Component.onCompleted: { completed = true; checkName() }
}
