import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Wardlet.Model

// The saved servers: choose one, or forget it (no confirmation).
ColumnLayout {
    id: root

    required property AppModel model

    Label { text: "Servers" }

    Repeater {
        model: root.model.known

        RowLayout {
            id: row

            required property var modelData

            Label {
                objectName: "server-" + row.modelData.id
                textFormat: Text.PlainText
                font.bold: row.modelData.id === root.model.selectedID
                text: row.modelData.name + " (" + row.modelData.api + ")"
            }
            Button {
                objectName: "use-" + row.modelData.id
                text: "Use"
                enabled: row.modelData.id !== root.model.selectedID
                onClicked: root.model.select(row.modelData.id)
            }
            Button {
                objectName: "forget-" + row.modelData.id
                text: "Forget"
                onClicked: root.model.forget(row.modelData.id)
            }
        }
    }
}
