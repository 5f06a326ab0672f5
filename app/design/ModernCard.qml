import QtQuick
import Wardlet.Design
import QtQuick.Layouts

// A titled glass card as wide as its container: an optional symbol badge, the
// title, then the content.
Item {
    id: card

    property string title
    property string systemImage
    property color badgeColor: "white"
    property var strokeColors: null
    default property alias content: body.data

    implicitWidth: column.implicitWidth + 2 * Tokens.card.padding
    implicitHeight: column.implicitHeight + 2 * Tokens.card.padding
    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true

    GlassSurface {
        radius: Tokens.card.radius
        stroke: card.strokeColors
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Tokens.card.padding
        spacing: Tokens.card.spacing

        RowLayout {
            spacing: Tokens.card.headerSpacing
            Layout.fillWidth: true

            Rectangle {
                objectName: "badge"
                visible: card.systemImage !== ""
                implicitWidth: Tokens.card.badgeSize
                implicitHeight: Tokens.card.badgeSize
                radius: Tokens.card.badgeRadius
                color: Qt.rgba(card.badgeColor.r, card.badgeColor.g, card.badgeColor.b, Tokens.card.badgeOpacity)

                Icon {
                    anchors.centerIn: parent
                    name: card.systemImage
                    size: Tokens.card.symbolSize
                    color: card.badgeColor
                }
            }

            Text {
                objectName: "title"
                text: card.title
                color: "white"
                font.family: Tokens.font.rounded
                font.pixelSize: Tokens.card.titleSize
                font.weight: Tokens.font.semibold
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }

        Item {
            id: body
            Layout.fillWidth: true
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
