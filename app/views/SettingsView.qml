import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Wardlet.Model

// The settings window's page: how the relay intercepts DNS when it routes.
Item {
    id: root

    required property AppModel model

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16

        Label { text: "DNS method" }

        ComboBox {
            objectName: "dnsMethod"
            textRole: "label"
            valueRole: "value"
            readonly property var methods: [
                { label: "Automatic", value: "auto" },
                { label: "Forwarder", value: "relay" },
                { label: "pf", value: "pf" }
            ]
            model: methods
            currentIndex: methods.findIndex(function (m) { return m.value === root.model.dnsMethod })
            onActivated: root.model.dnsMethod = currentValue
        }

        Item { Layout.fillHeight: true }
    }
}
