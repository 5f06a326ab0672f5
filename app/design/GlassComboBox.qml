import QtQuick
import QtQuick.Templates as T
import Wardlet.Design
import "geometry.js" as Geometry

// A pick list in the field's look; its menu is dark glass.
T.ComboBox {
    id: control

    implicitWidth: 200
    implicitHeight: Math.max(implicitContentHeight + topPadding + bottomPadding, Tokens.checkbox.size + 2 * Tokens.field.verticalPadding)
    leftPadding: Tokens.field.horizontalPadding
    rightPadding: Tokens.field.horizontalPadding + Tokens.field.symbolWidth
    topPadding: Tokens.field.verticalPadding
    bottomPadding: Tokens.field.verticalPadding
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : Tokens.disabledOpacity

    contentItem: Text {
        text: control.displayText
        color: "white"
        font.family: Tokens.font.family
        font.pixelSize: Tokens.field.fontSize
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Icon {
        x: control.width - width - Tokens.field.horizontalPadding
        y: (control.height - height) / 2
        name: "chevron.up.chevron.down"
        size: Tokens.field.symbolSize
        color: Qt.rgba(1, 1, 1, Tokens.field.symbolRest)
    }

    background: Rectangle {
        radius: Tokens.field.radius
        color: Qt.rgba(0, 0, 0, Tokens.field.fill)
        border.width: control.visualFocus ? Tokens.field.focusRimWidth : Tokens.field.rimWidth
        border.color: control.visualFocus ? Geometry.withAlpha(Appearance.theme.accent, Tokens.field.focusRim)
                                          : Qt.rgba(1, 1, 1, Tokens.field.rim)
    }

    delegate: T.ItemDelegate {
        id: option
        required property var model
        required property int index
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        leftPadding: Tokens.popup.horizontalPadding
        rightPadding: Tokens.popup.horizontalPadding
        topPadding: Tokens.popup.verticalPadding
        bottomPadding: Tokens.popup.verticalPadding
        hoverEnabled: true
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: control.textRole ? option.model[control.textRole] : option.model.modelData
            color: "white"
            font.family: Tokens.font.family
            font.pixelSize: Tokens.field.fontSize
            font.weight: control.currentIndex === option.index ? Tokens.font.semibold : Font.Normal
        }
        background: Rectangle {
            radius: Tokens.popup.radius / 2
            color: option.highlighted ? Tokens.color.selection : "transparent"
        }
    }

    popup: T.Popup {
        y: control.height + Tokens.popup.offset / 2
        width: control.width
        implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, Tokens.popup.menuMaximumHeight)
        padding: Tokens.popup.verticalPadding / 2
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.delegateModel
            currentIndex: control.highlightedIndex
            T.ScrollBar.vertical: ThinScrollBar {}
        }
        background: PopupSurface {}
    }
}
