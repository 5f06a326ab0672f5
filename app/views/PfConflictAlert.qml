pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Wardlet.Design
import Wardlet.Model

// Shown while the relay's last pf conflict stands and its window is shown;
// closing it by either button or Escape clears the conflict. "Update rules"
// (only for rules the relay may rewrite) asks again with the takeover allowed.
// A conflict reported while the window was away is shown when it comes back.
GlassDialog {
    id: alert

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    // Whether the window that holds the alert is on screen.
    property bool windowShown: true

    readonly property bool wanted: model.hasPfConflict && windowShown

    objectName: "pfConflict"
    title: qsTr("pf already redirects port 53")
    closePolicy: Popup.CloseOnEscape
    // A fixed width: the message wraps to it.
    width: 520
    focus: true

    // Where the keyboard was before the alert took it, given back on close.
    property Item returnFocusTo: null

    onWantedChanged: if (wanted) open()
    Component.onCompleted: if (wanted) open()
    onAboutToShow: returnFocusTo = parent && parent.Window.window ? parent.Window.window.activeFocusItem : null
    onClosed: {
        model.clearPfConflict()
        if (returnFocusTo) returnFocusTo.forceActiveFocus()
        returnFocusTo = null
    }

    // Cleared elsewhere (a newer routing request): nothing left to show.
    Connections {
        target: alert.model
        function onPfConflictChanged() { if (!alert.model.hasPfConflict) alert.close() }
    }

    contentItem: Text {
        objectName: "pfConflictText"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: alert.model.pfConflictText
        color: Tokens.color.secondaryLabel
        font.family: Tokens.font.family
        font.pixelSize: Tokens.textStyle.callout.size
        // Unshaped: the font's contextual alternates would draw a rule's "->"
        // as an arrow, and the rules must read as pf has them.
        font.preferShaping: false
        lineHeight: 1.15
    }

    footer: RowLayout {
        spacing: Tokens.defaultSpacing

        Item { Layout.fillWidth: true }

        ModernSecondaryButtonStyle {
            objectName: "pfConflictCancel"
            text: qsTr("Cancel")
            Accessible.name: text
            Layout.bottomMargin: Tokens.popup.dialogPadding
            Layout.rightMargin: updateButton.visible ? 0 : Tokens.popup.dialogPadding
            onClicked: alert.close()
        }
        ModernPrimaryButtonStyle {
            id: updateButton
            objectName: "pfConflictUpdate"
            text: qsTr("Update rules")
            Accessible.name: text
            color: alert.theme.accent
            visible: alert.model.pfConflictEditable
            Layout.bottomMargin: Tokens.popup.dialogPadding
            Layout.rightMargin: Tokens.popup.dialogPadding
            onClicked: {
                alert.model.clearPfConflict()
                alert.model.setDNS(true, true)
            }
        }
    }
}
