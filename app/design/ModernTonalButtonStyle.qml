import QtQuick
import Wardlet.Design

// A tinted rounded-rectangle button: the label in `color` on a faint fill of
// it. `cornerRadius` below 0 takes the size's radius.
ModernButton {
    id: control

    property color color: Theme.teal
    property real cornerRadius: -1

    readonly property real effectiveRadius: cornerRadius >= 0 ? cornerRadius : metrics.cornerRadius

    labelColor: color
    pressedScale: Tokens.tonal.pressedScale
    hoverScale: Tokens.tonal.hoverScale
    pressSpring: Tokens.motion.tonalPress
    hoverFade: Tokens.motion.hoverInOut
    focusRadius: effectiveRadius

    background: TonalButtonBody {
        color: control.color
        radius: control.effectiveRadius
        hovered: control.lit
        pressed: control.pressed
    }
}
