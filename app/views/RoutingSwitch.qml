import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Wardlet.Model

// Whether this machine's DNS goes to the selected server. The switch follows
// the routing state as read back, not the click.
RowLayout {
    id: root

    required property AppModel model

    Switch {
        objectName: "routing"
        text: "Route this computer's DNS here"
        enabled: root.model.canToggleDNS
        checked: root.model.dnsOn
        onToggled: {
            const on = checked
            checked = Qt.binding(function () { return root.model.dnsOn })
            root.model.setDNS(on, false)
        }
    }
}
