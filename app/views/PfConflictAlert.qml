import QtQuick
import QtQuick.Controls.Basic
import Wardlet.Model

// Shown while the relay's last pf conflict stands; closing it by either
// button clears the conflict. "Update rules" (only for rules the relay may
// rewrite) asks again with the takeover allowed.
Dialog {
    id: alert

    required property AppModel model
    readonly property bool shown: model.hasPfConflict

    objectName: "pfConflict"
    title: "pf already redirects port 53"
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    // A fixed width: the message wraps to it.
    width: 520

    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: model.clearPfConflict()

    Label {
        objectName: "pfConflictText"
        width: alert.availableWidth
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        text: alert.model.pfConflictText
    }

    footer: Row {
        spacing: 6
        padding: 12
        layoutDirection: Qt.RightToLeft

        Button {
            objectName: "pfConflictCancel"
            text: "Cancel"
            onClicked: alert.close()
        }
        Button {
            objectName: "pfConflictUpdate"
            text: "Update rules"
            visible: alert.model.pfConflictEditable
            onClicked: {
                alert.model.clearPfConflict()
                alert.model.setDNS(true, true)
            }
        }
    }
}
