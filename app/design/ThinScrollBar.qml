import QtQuick
import Wardlet.Design
import QtQuick.Templates as T
import "geometry.js" as Geometry

// A thin translucent scroller without a track: 10 points wide, a pill of 4.5
// (6 under the pointer) mixed a quarter with `tint`, at least 18 points long,
// shown only when the content is longer than the view.
T.ScrollBar {
    id: bar

    property color tint: "white"

    readonly property real knobWidth: hovered || pressed ? Tokens.scroller.knobHoverWidth : Tokens.scroller.knobWidth

    implicitWidth: Tokens.scroller.width
    padding: 0
    hoverEnabled: true
    policy: T.ScrollBar.AsNeeded
    minimumSize: 0
    visible: size < 1

    // The knob's rectangle, laid out by the scroll bar; the pill is drawn in it.
    contentItem: Item {
        id: slot
        implicitWidth: Tokens.scroller.width

        Rectangle {
            objectName: "knob"
            visible: slot.height > Tokens.scroller.hiddenBelowLength && slot.width > Tokens.scroller.hiddenBelowWidth
            width: bar.knobWidth
            height: Math.max(Tokens.scroller.knobMinimumLength, slot.height - Tokens.scroller.knobLengthInset)
            x: slot.width - width - Tokens.scroller.knobEdgeInset
            y: Tokens.scroller.knobStartInset
            radius: width / 2
            color: Geometry.mixWhite(bar.tint, Tokens.scroller.tintFraction,
                                     bar.hovered || bar.pressed ? Tokens.scroller.fillHover : Tokens.scroller.fill)
            border.width: Tokens.scroller.outlineWidth
            border.color: Qt.rgba(1, 1, 1, bar.hovered || bar.pressed ? Tokens.scroller.outlineHover : Tokens.scroller.outline)
        }
    }
}
