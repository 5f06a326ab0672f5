import QtQuick
import Wardlet.Design
import QtQuick.Templates as T

// A button without chrome whose content (`contentItem`, itself a card) only
// shrinks while pressed; its whole frame reacts.
T.AbstractButton {
    id: control

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    scale: pressed ? Tokens.pressedScale : 1

    Behavior on scale {
        NumberAnimation {
            duration: Tokens.motion.press.duration
            easing.type: Tokens.motion.press.easingType
            easing.overshoot: Tokens.motion.press.overshoot
        }
    }

    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    FocusRing {
        visible: control.visualFocus
        targetRadius: Tokens.tile.radius
    }
}
