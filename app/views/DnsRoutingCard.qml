pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// Whether this machine's DNS goes through the selected server: the switch and
// how DNS is handled now, then, by where the server runs, the offer to start
// the local service or the relay's routing method. The switch follows the
// routing state as read back, not the click.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    property ProtectionState derived: ProtectionState { model: card.model; theme: card.theme }

    // The relay's interception methods; the tag is what dnsMethod holds.
    readonly property var methods: [
        { label: qsTr("Automatic (PF on local, Relay on network)"), tag: "auto" },
        { label: qsTr("Forwarder (127.0.0.1:53)"), tag: "relay" },
        { label: qsTr("Packet Filter (pf redirect)"), tag: "pf" },
    ]
    readonly property string routingLabel: qsTr("Send this Mac's DNS Queries through WardletD")

    title: derived.local ? qsTr("System DNS Routing") : qsTr("macOS System DNS Routing")
    systemImage: "globe.badge.chevron.backward"
    badgeColor: derived.firstPrimary

    ColumnLayout {
        width: parent.width
        spacing: 14

        RowLayout {
            Layout.fillWidth: true

            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true

                Text {
                    text: card.routingLabel
                    color: "white"
                    font.family: Tokens.font.family
                    font.pixelSize: 14
                    font.weight: Tokens.font.semibold
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "dnsCaption"
                    // The relay's own error text stands here unchanged.
                    text: card.derived.dnsCaption
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.55)
                    font.family: Tokens.font.family
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            ModernSwitchStyle {
                objectName: "routingSwitch"
                text: ""
                accessibleName: card.routingLabel
                color: card.theme.accent
                checked: card.model.dnsOn
                enabled: card.model.canToggleDNS
                Layout.alignment: Qt.AlignVCenter
                onToggled: {
                    const on = checked
                    checked = Qt.binding(function () { return card.model.dnsOn })
                    card.model.setDNS(on, false)
                }
            }
        }

        // The local service selected but not running.
        NoticeRow {
            objectName: "localWarning"
            visible: card.derived.local && card.model.localStateName === "notRunning"
            symbol: "exclamationmark.triangle.fill"
            symbolColor: Theme.amber
            fillColor: Theme.amber
            text: qsTr("The local WardletD service isn't running.")
            buttonText: qsTr("Start local service")
            buttonColor: card.derived.firstPrimary
            onActivated: card.model.installHelper()
            Layout.fillWidth: true
        }

        // A remote server and no local service status: the relay routes.
        ColumnLayout {
            objectName: "relayPart"
            visible: !card.derived.local && !card.derived.hasNet
            spacing: 14
            Layout.fillWidth: true

            Rectangle {
                implicitHeight: 1
                color: Qt.rgba(1, 1, 1, 0.08)
                Layout.fillWidth: true
            }

            RowLayout {
                Layout.fillWidth: true

                Text {
                    text: qsTr("Routing Mode:")
                    color: "white"
                    font.family: Tokens.font.family
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
                Item { Layout.fillWidth: true }
                GlassComboBox {
                    objectName: "routingMode"
                    model: card.methods
                    textRole: "label"
                    valueRole: "tag"
                    currentIndex: card.methods.findIndex(function (m) { return m.tag === card.model.dnsMethod })
                    enabled: card.derived.hasHelper
                    implicitWidth: 300
                    Layout.maximumWidth: 300
                    Layout.fillWidth: true
                    onActivated: function (index) {
                        const tag = card.methods[index].tag
                        if (tag === card.model.dnsMethod) return
                        card.model.dnsMethod = tag
                        // Routing on: applied again with the new method.
                        if (card.model.dnsOn) card.model.setDNS(true, false)
                    }
                }
            }

            NoticeRow {
                objectName: "helperStart"
                visible: !card.derived.hasHelper
                symbol: "info.circle.fill"
                symbolColor: card.derived.firstPrimary
                fillColor: card.derived.firstPrimary
                text: card.model.helperNote
                buttonText: qsTr("Start Local Service")
                buttonColor: card.derived.firstPrimary
                onActivated: card.model.installHelper()
                Layout.fillWidth: true
            }
        }
    }
}
