import QtQuick
import Wardlet.Design
import Qt5Compat.GraphicalEffects as GE
import "geometry.js" as Geometry

// A capsule label in capitals, in `color`, optionally led by a glowing dot.
Item {
    id: badge

    property string text
    property color color: Theme.teal
    property bool showsDot: false

    implicitWidth: row.implicitWidth + 2 * Tokens.badge.horizontalPadding
    implicitHeight: row.implicitHeight + 2 * Tokens.badge.verticalPadding
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text

    Rectangle {
        objectName: "capsule"
        anchors.fill: parent
        radius: height / 2
        color: Geometry.withAlpha(badge.color, Tokens.badge.fill)
        border.width: Tokens.badge.rimWidth
        border.color: Geometry.withAlpha(badge.color, Tokens.badge.rim)
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Tokens.badge.spacing

        Item {
            objectName: "dot"
            visible: badge.showsDot
            width: Tokens.badge.dotSize
            height: Tokens.badge.dotSize
            anchors.verticalCenter: parent.verticalCenter

            // Made only for a badge that shows it: most badges have none.
            Loader {
                anchors.fill: parent
                active: badge.showsDot
                sourceComponent: Item {
                    GE.RectangularGlow {
                        anchors.fill: parent
                        glowRadius: Tokens.badge.dotGlow.radius
                        cornerRadius: width / 2 + glowRadius
                        color: Geometry.withAlpha(badge.color, Tokens.badge.dotGlow.opacity)
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: badge.color
                    }
                }
            }
        }

        Text {
            id: label
            objectName: "label"
            text: badge.text.toUpperCase()
            color: badge.color
            font.family: Tokens.font.family
            font.pixelSize: Tokens.badge.fontSize
            font.weight: Font.Bold
            font.letterSpacing: Tokens.badge.tracking
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
