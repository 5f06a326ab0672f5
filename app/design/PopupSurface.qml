import QtQuick
import Wardlet.Design

// The surface of our pop-ups: the theme's dark surface colour with the light
// glass rim, never the platform's palette.
Rectangle {
    radius: Tokens.popup.radius
    color: Appearance.theme.background[1]
    border.width: Tokens.glass.rimWidth
    border.color: Qt.rgba(1, 1, 1, Tokens.glass.rim)
}
