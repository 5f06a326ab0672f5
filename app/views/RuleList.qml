import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Wardlet.Model

// This machine's rules on the selected server: add one, remove one (no
// confirmation).
ColumnLayout {
    id: root

    required property AppModel model

    Label { text: "Rules" }

    RowLayout {
        TextField {
            id: domain
            objectName: "ruleDomain"
            placeholderText: "example.com"
            Layout.fillWidth: true
        }
        Button {
            objectName: "addDeny"
            text: "Block"
            enabled: domain.text.trim() !== ""
            onClicked: root.model.addRule(domain.text.trim(), "deny")
        }
        Button {
            objectName: "addAllow"
            text: "Allow"
            enabled: domain.text.trim() !== ""
            onClicked: root.model.addRule(domain.text.trim(), "allow")
        }
    }

    Repeater {
        model: root.model.rules

        RowLayout {
            id: row

            required property var modelData

            Label {
                objectName: "rule-" + row.modelData.id
                textFormat: Text.PlainText
                text: row.modelData.kind + "  " + row.modelData.domain
                      + (row.modelData.global ? "  (every device)" : "")
            }
            Button {
                objectName: "removeRule-" + row.modelData.id
                text: "Remove"
                enabled: !row.modelData.global
                onClicked: root.model.removeRule(row.modelData.id)
            }
        }
    }
}
