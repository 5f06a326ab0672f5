pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// Undoing what was installed with administrator rights: a reversible
// restore, or the whole uninstall; both ask first.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    property SettingsState page: SettingsState { model: card.model }

    readonly property bool busy: page.resettingSystem || page.uninstalling

    objectName: "troubleshootingCard"
    title: qsTr("System Reset & Uninstall")
    systemImage: "arrow.counterclockwise.circle"
    badgeColor: Tokens.color.orange

    component Explained: ColumnLayout {
        property alias title: heading.text
        property alias detail: body.text
        spacing: 3
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        Text {
            id: heading
            color: "white"
            font.family: Tokens.font.family
            font.pixelSize: 13
            font.weight: Tokens.font.semibold
        }
        Text {
            id: body
            color: Tokens.color.secondaryLabel
            font.family: Tokens.font.family
            font.pixelSize: 11
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: 14

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Explained {
                title: qsTr("Restore System Defaults (Reversible)")
                detail: qsTr("Reverts all root-level changes: unregisters LaunchDaemons, flushes all PF anchors, restores stock /etc/pf.conf, and resets network DNS to automatic. Keeps Wardlet installed so you can re-enable it from this app at any time.")
            }
            ModernSecondaryButtonStyle {
                objectName: "restoreDefaultsButton"
                Layout.alignment: Qt.AlignTop
                text: card.page.resettingSystem ? qsTr("Restoring…") : qsTr("Restore Defaults")
                size: ModernButtonSize.Small
                tint: Tokens.color.orange
                enabled: !card.busy
                onClicked: card.page.confirmRestore = true
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(1, 1, 1, 0.1) }

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Explained {
                title: qsTr("Uninstall Wardlet Completely")
                detail: qsTr("Reverts every root-level configuration above and removes /Applications/WardletD.app, installed files, logs, and package receipts. Reinstall manually later if needed.")
            }
            ModernSecondaryButtonStyle {
                objectName: "uninstallButton"
                Layout.alignment: Qt.AlignTop
                text: qsTr("Uninstall…")
                size: ModernButtonSize.Small
                tint: Tokens.color.red
                enabled: !card.busy
                onClicked: card.page.showUninstallSheet = true
            }
        }
    }
}
