pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// The local daemon's pf redirect of port 53: the choice is sent only by
// Apply, and follows the daemon otherwise.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    property SettingsState page: SettingsState { model: card.model }

    // Changes with the daemon's redirect state, its presence included.
    readonly property string redirectState: !page.localNet ? "absent" : page.localNet.pf_active ? "on" : "off"

    objectName: "networkRoutingCard"
    title: qsTr("Network Routing")
    systemImage: "arrow.triangle.branch"
    badgeColor: Tokens.color.blue

    onRedirectStateChanged: page.syncFromDaemon()
    onVisibleChanged: if (visible) page.syncFromDaemon()
    Component.onCompleted: page.syncFromDaemon()

    ColumnLayout {
        width: parent.width
        spacing: 12

        ModernCheckboxStyle {
            id: intercept
            objectName: "interceptCheckbox"
            color: Theme.teal
            text: qsTr("Intercept DNS with pf")
            Accessible.name: text
            Layout.fillWidth: true
            onToggled: card.page.wantPF = checked
            // A press sets `checked` itself; the page's choice stays its source.
            Binding on checked { value: card.page.wantPF }
            contentItem: ColumnLayout {
                spacing: 2
                Text {
                    Layout.leftMargin: intercept.indicator.width + intercept.spacing
                    text: intercept.text
                    color: "white"
                    font.family: Tokens.font.family
                    font.pixelSize: 13
                    font.weight: Font.Medium
                }
                Text {
                    objectName: "interceptDetail"
                    Layout.leftMargin: intercept.indicator.width + intercept.spacing
                    Layout.fillWidth: true
                    text: qsTr("Sends every port-53 query from this Mac to Wardlet (port %1). System DNS settings are not changed.")
                        .arg(String(card.page.localNet ? card.page.localNet.pf_port : 5300))
                    color: Tokens.color.secondaryLabel
                    font.family: Tokens.font.family
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(1, 1, 1, 0.1) }

        RowLayout {
            spacing: 10
            Layout.fillWidth: true

            Text {
                objectName: "routingNote"
                text: card.page.localNet ? card.model.helperNote : qsTr("Status unavailable.")
                textFormat: Text.PlainText
                color: Tokens.color.secondaryLabel
                font.family: Tokens.font.family
                font.pixelSize: 11
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ModernSecondaryButtonStyle {
                objectName: "revertAllButton"
                text: qsTr("Revert all")
                size: ModernButtonSize.Small
                tint: "white"
                enabled: !card.page.applying && !!card.page.localNet && card.page.localNet.pf_active
                onClicked: card.page.revertAll()
            }
            ModernPrimaryButtonStyle {
                objectName: "applyButton"
                text: card.page.applying ? qsTr("Applying…") : qsTr("Apply")
                size: ModernButtonSize.Small
                color: Tokens.color.blue
                enabled: card.page.netChanged && !card.page.applying && !!card.page.localNet
                onClicked: card.page.apply()
            }
        }
    }
}
