import QtQuick
import QtQuick.Templates as T
import Wardlet.Design

// A modal dialog on dark glass over a dimmed window: its title, then the
// content and the footer the caller gives (DialogButtonBox or buttons).
T.Dialog {
    id: dialog

    anchors.centerIn: T.Overlay.overlay
    modal: true
    padding: Tokens.popup.dialogPadding
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth, implicitFooterWidth)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding + implicitHeaderHeight + implicitFooterHeight

    background: PopupSurface { radius: Tokens.popup.dialogRadius }

    header: Text {
        visible: dialog.title !== ""
        text: dialog.title
        color: "white"
        padding: Tokens.popup.dialogPadding
        bottomPadding: 0
        font.family: Tokens.font.rounded
        font.pixelSize: Tokens.card.titleSize
        font.weight: Tokens.font.semibold
        wrapMode: Text.Wrap
    }

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, Tokens.popup.dimming) }
}
