import QtQuick
import Wardlet.Design
import Wardlet.Model

// The Protection page's summary card, "Protection Activity": an empty stand-in until it is drawn.
Item {
    required property AppModel model
    property WardletTheme theme: Appearance.theme
}
