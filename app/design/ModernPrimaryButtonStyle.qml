import QtQuick
import Wardlet.Design

// The filled call-to-action button in `color`.
ModernButton {
    id: control

    property color color: Theme.teal

    labelColor: "white"
    background: PrimaryButtonBody {
        color: control.color
        hovered: control.lit
    }
}
