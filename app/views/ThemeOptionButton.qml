pragma ComponentBehavior: Bound
import QtQuick
import Wardlet.Design

// One tile of the theme picker: a press stores its theme's name, which
// re-themes every open window.
PressableStyle {
    id: button

    property int theme: WardletTheme.Aurora
    readonly property string rawValue: tile.colours.rawValue

    objectName: "themeTile-" + rawValue
    Accessible.name: tile.colours.rawValue
    contentItem: ThemePreviewCard {
        id: tile
        theme: button.theme
        selected: Appearance.themeName === button.rawValue
    }

    onClicked: Appearance.themeName = rawValue
}
