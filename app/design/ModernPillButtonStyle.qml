import QtQuick
import Wardlet.Design

// A selectable pill for small choice rows, always the small size. The caller
// decides `selected`; the pill has no disabled look and its press does not
// animate.
ModernButton {
    id: control

    property bool selected: false
    property color color: Theme.teal

    size: ModernButtonSize.Small
    disabledOpacity: 1
    pressAnimates: false
    labelColor: selected ? "white" : Qt.rgba(1, 1, 1, lit ? Tokens.pill.textHover : Tokens.pill.text)
    Behavior on labelColor { ColorAnimation { duration: Tokens.motion.pill.duration; easing.type: Tokens.motion.pill.easingType } }

    background: PillButtonBody {
        tint: control.color
        selected: control.selected
        hovered: control.lit
    }
}
