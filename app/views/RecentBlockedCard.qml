import QtQuick
import Wardlet.Design
import Wardlet.Model

// The Protection page's "Recently Blocked" card: an empty stand-in until it is drawn.
Item {
    required property AppModel model
    property WardletTheme theme: Appearance.theme
}
