import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Wardlet.Model

// The main window's page: where this machine stands, the saved servers,
// protection and DNS routing, and the pf-conflict alert.
Item {
    id: root

    required property AppModel model

    ScrollView {
        anchors.fill: parent
        anchors.margins: 16

        ColumnLayout {
            width: root.width - 32
            spacing: 12

            StatusHeader { model: root.model; Layout.fillWidth: true }
            ServerList { model: root.model; Layout.fillWidth: true }
            BlockingPanel { model: root.model; Layout.fillWidth: true }
            RoutingSwitch { model: root.model; Layout.fillWidth: true }
            RuleList { model: root.model; Layout.fillWidth: true }
        }
    }

    PfConflictAlert { model: root.model }
}
