pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// The uninstall sheet's content: what goes, whether the saved data goes too,
// and the confirmation; the page shows it in a 470-point modal dialog that
// stays up while the uninstall runs.
ColumnLayout {
    id: sheet

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    property SettingsState page: SettingsState { model: sheet.model }

    objectName: "uninstallSheetContent"
    spacing: 16

    component Removal: RowLayout {
        property alias text: label.text
        spacing: 6
        Layout.fillWidth: true
        Icon {
            name: "checkmark.circle"
            size: 12
            color: Tokens.color.secondaryLabel
        }
        Text {
            id: label
            color: Tokens.color.secondaryLabel
            font.family: Tokens.font.family
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    RowLayout {
        spacing: 10
        Icon {
            name: "trash.circle.fill"
            size: 26
            color: Tokens.color.red
        }
        ColumnLayout {
            spacing: 2
            Text {
                text: qsTr("Uninstall Wardlet")
                color: "white"
                font.family: Tokens.font.family
                font.pixelSize: 17
                font.bold: true
            }
            Text {
                text: qsTr("Requires administrator password to revert root-level installation.")
                color: Tokens.color.secondaryLabel
                font.family: Tokens.font.family
                font.pixelSize: 12
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true
        Text {
            text: qsTr("This will:")
            color: Tokens.color.secondaryLabel
            font.family: Tokens.font.family
            font.pixelSize: 12
            font.weight: Tokens.font.semibold
        }
        Removal { text: qsTr("Stop and unregister all Wardlet LaunchDaemons") }
        Removal { text: qsTr("Flush all PF rules and restore stock /etc/pf.conf") }
        Removal { text: qsTr("Reset all network interfaces to automatic DNS & flush cache") }
        Removal { text: qsTr("Remove /Applications/WardletD.app, /usr/local/share/wardlet, logs & pkg receipts") }
    }

    ModernCheckboxStyle {
        objectName: "purgeCheckbox"
        color: Theme.teal
        text: qsTr("Also delete saved rules, categories, config & database (/Library/Application Support/Wardlet) and the saved servers' tokens")
        Layout.fillWidth: true
        onToggled: sheet.page.purgeDataOnUninstall = checked
        Binding on checked { value: sheet.page.purgeDataOnUninstall }
    }

    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Qt.rgba(1, 1, 1, 0.1) }

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        ModernSecondaryButtonStyle {
            objectName: "sheetCancelButton"
            text: qsTr("Cancel")
            tint: "white"
            enabled: !sheet.page.uninstalling
            onClicked: sheet.page.showUninstallSheet = false
        }
        ModernPrimaryButtonStyle {
            objectName: "uninstallQuitButton"
            text: sheet.page.uninstalling ? qsTr("Uninstalling…") : qsTr("Uninstall & Quit")
            color: Tokens.color.red
            enabled: !sheet.page.uninstalling
            onClicked: sheet.page.uninstall()
        }
    }
}
