import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Wardlet.Model

// Blocking for this machine: the switch, its caption, the pauses and the
// cache flush. The switch follows the pulled state, not the click.
ColumnLayout {
    id: root

    required property AppModel model

    RowLayout {
        Switch {
            objectName: "blocking"
            text: "Blocking"
            enabled: root.model.hasBlocking
            checked: root.model.blockingEnabled
            onToggled: {
                const on = checked
                checked = Qt.binding(function () { return root.model.blockingEnabled })
                root.model.setBlocking(on)
            }
        }
        Label {
            objectName: "blockingCaption"
            textFormat: Text.PlainText
            text: root.model.blockingCaption
        }
    }

    Flow {
        Layout.fillWidth: true
        spacing: 6

        Repeater {
            model: root.model.pauses

            Button {
                required property var modelData

                objectName: "pause-" + modelData.seconds
                text: modelData.label
                enabled: root.model.hasBlocking
                onClicked: root.model.pause(modelData.seconds)
            }
        }
    }

    Button {
        objectName: "flushCache"
        text: "Flush cache"
        onClicked: root.model.flushCache()
    }
}
