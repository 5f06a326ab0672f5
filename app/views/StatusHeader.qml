import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Wardlet.Model

// The headline, the last action's message and the cache-flush notice.
ColumnLayout {
    id: root

    required property AppModel model

    Label {
        objectName: "headline"
        textFormat: Text.PlainText
        font.bold: true
        text: root.model.headline
    }
    Label {
        objectName: "banner"
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        visible: text !== ""
        text: root.model.banner
    }
    Label {
        objectName: "flushNotice"
        textFormat: Text.PlainText
        visible: text !== ""
        text: root.model.flushNotice
    }
}
