pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// Extra loopback ports to probe for daemons; every edit is saved at once.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    objectName: "portDiscoveryCard"
    title: qsTr("Local Port Discovery")
    systemImage: "dot.radiowaves.left.and.right"
    badgeColor: Tokens.color.purple

    ColumnLayout {
        width: parent.width
        spacing: 10

        Text {
            text: qsTr("Ports to check on localhost for containerized or local Wardlet servers:")
            color: Tokens.color.secondaryLabel
            font.family: Tokens.font.family
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            spacing: 10
            Layout.fillWidth: true

            GlassTextField {
                objectName: "probePortsField"
                title: qsTr("e.g. 8553, 8082, 5300")
                systemImage: "number"
                theme: card.theme
                text: card.model.probePorts
                Layout.fillWidth: true
                // The model saves each change; the first display writes nothing.
                onTextChanged: if (text !== card.model.probePorts) card.model.probePorts = text
            }

            ModernSecondaryButtonStyle {
                objectName: "probeNowButton"
                text: qsTr("Probe Now")
                size: ModernButtonSize.Regular
                tint: Theme.violet
                onClicked: card.model.scanNetwork()
            }
        }
    }
}
