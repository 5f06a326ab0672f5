import QtQuick
import QtQuick.Templates as T
import Wardlet.Design

// The app's tooltip above its control: dark glass, white text.
T.ToolTip {
    id: tip

    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - Tokens.popup.offset
    delay: Tokens.popup.toolTipDelay
    leftPadding: Tokens.popup.horizontalPadding
    rightPadding: Tokens.popup.horizontalPadding
    topPadding: Tokens.popup.verticalPadding
    bottomPadding: Tokens.popup.verticalPadding
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Text {
        text: tip.text
        color: "white"
        font.family: Tokens.font.family
        font.pixelSize: Tokens.textStyle.callout.size
    }

    background: PopupSurface {}
}
