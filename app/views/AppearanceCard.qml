pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// The theme picker: four tiles in one row where 140-point tiles fit, else a
// grid of two by two.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    readonly property real tileMinimum: 140
    readonly property real tileSpacing: 12
    readonly property bool oneRow: width - 2 * Tokens.card.padding >= 4 * tileMinimum + 3 * tileSpacing

    objectName: "appearanceCard"
    title: qsTr("Appearance")
    systemImage: "paintpalette.fill"
    badgeColor: theme.secondaryColors.length > 0 ? theme.secondaryColors[0] : Theme.violet

    GridLayout {
        objectName: "themeTiles"
        width: parent.width
        columns: card.oneRow ? 4 : 2
        columnSpacing: card.tileSpacing
        rowSpacing: card.tileSpacing

        Repeater {
            model: [WardletTheme.Aurora, WardletTheme.Sunset, WardletTheme.Neon, WardletTheme.Graphite]
            delegate: ThemeOptionButton {
                required property int modelData
                theme: modelData
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.minimumWidth: card.oneRow ? card.tileMinimum : 10
                Layout.alignment: Qt.AlignVCenter | Qt.AlignHCenter
            }
        }
    }
}
