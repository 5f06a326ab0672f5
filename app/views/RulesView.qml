import QtQuick
import Wardlet.Design
import Wardlet.Model

// The Rules page: an empty stand-in until it is drawn.
Item {
    required property AppModel model
    property WardletTheme theme: Appearance.theme
}
