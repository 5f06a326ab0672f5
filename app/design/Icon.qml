import QtQuick
import Wardlet.Design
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

    readonly property var knownNames: [
        "antenna.radiowaves.left.and.right", "arrow.clockwise", "arrow.counterclockwise.circle",
        "arrow.left.arrow.right", "arrow.triangle.branch", "arrow.up.right.square", "chart.bar.xaxis",
        "checklist", "checkmark", "checkmark.circle", "checkmark.circle.fill", "checkmark.shield.fill", "chevron.up.chevron.down",
        "dot.radiowaves.left.and.right", "ellipsis", "exclamationmark.circle.fill",
        "exclamationmark.shield.fill", "exclamationmark.triangle.fill", "gearshape.2", "globe",
        "globe.badge.chevron.backward", "hand.raised.fill", "info.circle", "info.circle.fill", "key", "link",
        "link.circle.fill", "list.bullet.rectangle", "lock.shield", "magnifyingglass", "minus", "network",
        "network.slash", "number", "paintpalette.fill", "pause.shield.fill", "play.fill", "plus",
        "server.rack", "shield.checkered", "shield.lefthalf.filled", "shield.slash", "shield.slash.fill",
        "trash", "trash.circle.fill", "waveform.path.ecg", "wifi.exclamationmark", "xmark",
        "xmark.circle.fill"
    ]
    readonly property bool known: knownNames.indexOf(name) >= 0
    readonly property bool painted: gradient !== null && gradient !== undefined && gradient.length > 0

    implicitWidth: size
    implicitHeight: size
    visible: known

    Image {
        id: glyph
        anchors.fill: parent
        source: icon.known ? "icons/" + icon.name + ".svg" : ""
        sourceSize: Qt.size(Math.ceil(icon.size * 2), Math.ceil(icon.size * 2))
        smooth: true
        visible: false
    }

    GE.ColorOverlay {
        anchors.fill: parent
        visible: !icon.painted
        source: glyph
        color: icon.color
        cached: true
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
        visible: icon.painted
        source: fill
        maskSource: glyph
        cached: true
    }

    // Reads the list itself: in onNameChanged, `known` may still be the old name's.
    function checkName() {
        if (name !== "" && knownNames.indexOf(name) < 0) console.warn("Icon: no symbol named \"" + name + "\"")
    }
    property bool completed: false
    onNameChanged: if (completed) checkName()
    Component.onCompleted: { completed = true; checkName() }
}
