import QtQuick
import Wardlet.Design

// The quiet companion button, its label in `tint` (exactly white reads as
// white at 0.9).
ModernButton {
    id: control

    property color tint: "white"

    labelColor: Qt.colorEqual(tint, "white") ? Qt.rgba(1, 1, 1, Tokens.secondary.whiteLabel) : tint
    background: SecondaryButtonBody { hovered: control.lit }
}
