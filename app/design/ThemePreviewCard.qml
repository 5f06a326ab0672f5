import QtQuick
import Wardlet.Design
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects as GE

// One tile of the theme picker, always in its own theme: a miniature of the
// backdrop with two glows and the shield, the name, and a check mark when
// selected. Make it the content of a PressableStyle button.
Item {
    id: tile

    property int theme: WardletTheme.Aurora
    property bool selected: false

    readonly property bool hovered: hover.hovered
    readonly property alias colours: own

    implicitWidth: column.implicitWidth + 2 * Tokens.tile.padding
    implicitHeight: column.implicitHeight + 2 * Tokens.tile.padding
    Layout.fillWidth: true

    WardletTheme {
        id: own
        value: tile.theme
    }

    HoverHandler { id: hover }

    GlassSurface {
        radius: Tokens.tile.radius
        stroke: tile.selected ? own.primaryColors : null
    }

    Rectangle {
        objectName: "highlight"
        anchors.fill: parent
        radius: Tokens.tile.radius
        color: tile.hovered && !tile.selected ? Qt.rgba(1, 1, 1, Tokens.tile.hoverFill) : "transparent"
        Behavior on color { ColorAnimation { duration: Tokens.motion.tile.duration; easing.type: Tokens.motion.tile.easingType } }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Tokens.tile.padding
        spacing: Tokens.tile.spacing

        Item {
            objectName: "swatch"
            Layout.fillWidth: true
            implicitHeight: Tokens.tile.swatchHeight
            implicitWidth: 2 * Tokens.tile.glowDiameter
            layer.enabled: true
            layer.effect: GE.OpacityMask {
                maskSource: Rectangle {
                    width: tile.width
                    height: Tokens.tile.swatchHeight
                    radius: Tokens.tile.swatchRadius
                }
            }

            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0; color: own.background[0] }
                    GradientStop { position: 1; color: own.background[1] }
                }
            }
            GlowSpot {
                objectName: "glowA"
                color: own.primaryColors.length > 0 ? own.primaryColors[0] : Theme.blue
                opacity: Tokens.tile.glowOpacity
                diameter: Tokens.tile.glowDiameter
                blur: Tokens.tile.glowBlur
                centerX: parent.width / 2 + Tokens.tile.glowAOffset.x
                centerY: parent.height / 2 + Tokens.tile.glowAOffset.y
            }
            GlowSpot {
                objectName: "glowB"
                color: own.secondaryColors.length > 0 ? own.secondaryColors[own.secondaryColors.length - 1] : Theme.violet
                opacity: Tokens.tile.glowOpacity
                diameter: Tokens.tile.glowDiameter
                blur: Tokens.tile.glowBlur
                centerX: parent.width / 2 + Tokens.tile.glowBOffset.x
                centerY: parent.height / 2 + Tokens.tile.glowBOffset.y
            }
            Icon {
                anchors.centerIn: parent
                name: "shield.lefthalf.filled"
                size: Tokens.tile.symbolSize
                gradient: own.primaryColors
            }
        }

        RowLayout {
            spacing: Tokens.defaultSpacing
            Layout.fillWidth: true

            Text {
                objectName: "name"
                text: own.rawValue.charAt(0).toUpperCase() + own.rawValue.slice(1)
                color: "white"
                font.family: Tokens.font.rounded
                font.pixelSize: Tokens.tile.nameSize
                font.weight: Tokens.font.semibold
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
                Layout.rightMargin: Tokens.tile.minimumGap
            }

            Icon {
                objectName: "check"
                name: "checkmark.circle.fill"
                size: Tokens.tile.checkSize
                gradient: own.primaryColors
                scale: tile.selected ? 1 : Tokens.tile.checkStartScale
                opacity: tile.selected ? 1 : 0
                Behavior on scale { NumberAnimation { duration: Tokens.motion.tile.duration; easing.type: Tokens.motion.tile.easingType } }
                Behavior on opacity { NumberAnimation { duration: Tokens.motion.tile.duration; easing.type: Tokens.motion.tile.easingType } }
            }
        }
    }
}
