import QtQuick
import Wardlet.Design

// A circular icon-only button `size` points across, its symbol `icon.name`;
// `hoverTint` (when given) replaces `color` while hovered or pressed. Its
// accessible name and tooltip are `toolTip`.
ModernButton {
    id: control

    property color color: "white"
    property var hoverTint: null
    property real diameter: 28
    property string toolTip

    readonly property color workingTint: (lit || pressed) && hoverTint !== null && hoverTint !== undefined
                                         ? hoverTint : color

    implicitWidth: diameter
    implicitHeight: diameter
    leftPadding: 0
    rightPadding: 0
    topPadding: 0
    bottomPadding: 0
    pressedScale: Tokens.iconButton.pressedScale
    hoverScale: Tokens.iconButton.hoverScale
    disabledOpacity: Tokens.iconButton.disabledOpacity
    pressSpring: Tokens.motion.iconPress
    hoverFade: Tokens.motion.hoverInOut
    labelColor: workingTint

    Accessible.name: toolTip

    contentItem: Item {
        Icon {
            objectName: "glyph"
            anchors.centerIn: parent
            name: control.icon.name
            size: control.diameter * Tokens.iconButton.glyphPerSize
            color: control.workingTint
        }
    }

    background: IconButtonBody {
        tint: control.workingTint
        hovered: control.lit
        pressed: control.pressed
    }

    // The tooltip is made on the first hover: a pop-up for every button of a
    // long list would cost more than the list.
    property bool toolTipMade: false
    onHoveredChanged: if (hovered && toolTip !== "") toolTipMade = true

    Loader {
        active: control.toolTipMade
        sourceComponent: GlassToolTip {
            parent: control
            visible: control.hovered && control.toolTip !== ""
            text: control.toolTip
        }
    }
}
