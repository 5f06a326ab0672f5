pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// A remote server's routing from this machine: through the local daemon's
// pf forwarding while it reports its network state, else through the relay
// helper.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    property SettingsState page: SettingsState { model: card.model }

    readonly property bool forwarding: page.forwardingMode

    objectName: "relayCard"
    title: forwarding ? qsTr("Remote DNS Forwarding") : qsTr("Relay (remote server)")
    systemImage: "arrow.left.arrow.right"
    badgeColor: Tokens.color.purple

    ColumnLayout {
        width: parent.width
        spacing: 12

        RowLayout {
            Layout.fillWidth: true

            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop

                Text {
                    objectName: "relayStatusTitle"
                    text: card.forwarding ? qsTr("Forwarding status") : qsTr("Relay status")
                    color: "white"
                    font.family: Tokens.font.family
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
                Text {
                    objectName: "relayDescription"
                    text: card.page.relayDescription
                    textFormat: Text.PlainText
                    color: Tokens.color.secondaryLabel
                    font.family: Tokens.font.family
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            Rectangle {
                objectName: "relayDot"
                implicitWidth: 10
                implicitHeight: 10
                radius: 5
                color: card.model.dnsOn ? Tokens.color.green : Tokens.color.orange
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 4
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(1, 1, 1, 0.1) }

        RowLayout {
            Layout.fillWidth: true

            Text {
                objectName: "relayNote"
                text: card.forwarding
                      ? qsTr("Local pf intercepts port 53 and forwards queries straight to %1, falling back automatically if it becomes unreachable.").arg(card.page.serverName)
                      : card.page.helper
                        ? qsTr("The relay listens on 127.0.0.1:53 and forwards to the selected server, using fallback resolvers if it is unreachable.")
                        : card.model.helperNote
                textFormat: Text.PlainText
                color: Tokens.color.secondaryLabel
                font.family: Tokens.font.family
                font.pixelSize: 11
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            // Forwarding mode.
            ModernSecondaryButtonStyle {
                objectName: "disableForwardingButton"
                visible: card.forwarding && card.model.dnsOn
                text: qsTr("Disable forwarding")
                size: ModernButtonSize.Small
                tint: Tokens.color.red
                onClicked: card.model.setDNS(false, false)
            }
            ModernPrimaryButtonStyle {
                objectName: "forwardButton"
                visible: card.forwarding && !card.model.dnsOn
                text: qsTr("Forward to %1").arg(card.page.serverName)
                size: ModernButtonSize.Small
                color: Tokens.color.purple
                onClicked: card.model.setDNS(true, false)
            }

            // Relay mode.
            ModernPrimaryButtonStyle {
                objectName: "startLocalServiceButton"
                visible: !card.forwarding && !card.page.helper
                text: qsTr("Start Local Service")
                size: ModernButtonSize.Small
                color: Tokens.color.purple
                onClicked: card.model.installHelper()
            }
            ModernSecondaryButtonStyle {
                objectName: "disableRelayButton"
                visible: !card.forwarding && !!card.page.helper && card.page.helper.enabled
                text: qsTr("Disable relay and restore DNS")
                size: ModernButtonSize.Small
                tint: Tokens.color.red
                onClicked: card.model.setDNS(false, false)
            }
            ModernPrimaryButtonStyle {
                objectName: "enableRelayButton"
                visible: !card.forwarding && !!card.page.helper && !card.page.helper.enabled
                text: qsTr("Enable relay")
                size: ModernButtonSize.Small
                color: Tokens.color.purple
                onClicked: card.model.setDNS(true, false)
            }
        }
    }
}
