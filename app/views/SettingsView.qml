pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Wardlet.Design
import Wardlet.Model

// The Settings page, in the main window and as the settings window's whole
// content; each copy keeps its own page state. A header over one scrolling
// column of cards, with the page's confirmations and the uninstall sheet.
Item {
    id: root

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    readonly property SettingsState settings: SettingsState { model: root.model }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 16
        spacing: 14

        ColumnLayout {
            objectName: "header"
            spacing: 4
            Layout.leftMargin: 20
            Layout.rightMargin: 14
            Layout.fillWidth: true

            Text {
                objectName: "settingsTitle"
                text: qsTr("Settings")
                color: "white"
                font.family: Tokens.font.rounded
                font.pixelSize: 30
                font.bold: true
            }
            Text {
                text: qsTr("Configure appearance, background services, ports, and resolver behavior.")
                color: Qt.rgba(1, 1, 1, 0.55)
                font.family: Tokens.font.family
                font.pixelSize: Tokens.textStyle.callout.size
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        SleekScrollView {
            objectName: "settingsScroll"
            tint: root.theme.accent
            leadingPadding: 20
            trailingPadding: 14
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                width: parent.width
                spacing: 18

                AppearanceCard { model: root.model; theme: root.theme }
                LocalServiceCard {
                    visible: root.model.isLocalServer
                    model: root.model
                    theme: root.theme
                    page: root.settings
                }
                NetworkRoutingCard {
                    visible: root.model.isLocalServer
                    model: root.model
                    theme: root.theme
                    page: root.settings
                }
                RelayCard {
                    visible: !root.model.isLocalServer
                    model: root.model
                    theme: root.theme
                    page: root.settings
                }
                TroubleshootingCard { model: root.model; theme: root.theme; page: root.settings }
                PortDiscoveryCard { model: root.model; theme: root.theme }
                AboutCard { model: root.model; theme: root.theme }
            }
        }
    }

    // A dialog of the page, open while `shown`: closing it in any way says
    // dismissed(), and the focus goes back where it was.
    component PageDialog: GlassDialog {
        id: dialog

        property bool shown: false
        property Item returnFocus: null

        signal dismissed()

        focus: true
        onShownChanged: shown ? open() : close()
        onAboutToShow: returnFocus = parent ? parent.Window.activeFocusItem : null
        onClosed: {
            dismissed()
            if (returnFocus) returnFocus.forceActiveFocus()
            returnFocus = null
        }
    }

    // Asks before a destructive step: its title, the message, the destructive
    // button and "Cancel", which does nothing; either button closes it.
    component Confirmation: PageDialog {
        id: confirmation

        property string message
        property string destructiveText

        signal confirmed()

        width: 420

        contentItem: Text {
            objectName: "message"
            text: confirmation.message
            color: Tokens.color.secondaryLabel
            font.family: Tokens.font.family
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        footer: RowLayout {
            spacing: 10
            Item { Layout.fillWidth: true }
            ModernSecondaryButtonStyle {
                objectName: "cancelButton"
                text: qsTr("Cancel")
                Layout.bottomMargin: Tokens.popup.dialogPadding
                onClicked: confirmation.close()
            }
            ModernPrimaryButtonStyle {
                objectName: "destructiveButton"
                text: confirmation.destructiveText
                color: Tokens.color.red
                Layout.bottomMargin: Tokens.popup.dialogPadding
                Layout.rightMargin: Tokens.popup.dialogPadding
                onClicked: {
                    confirmation.close()
                    confirmation.confirmed()
                }
            }
        }
    }

    Confirmation {
        objectName: "confirmStopDialog"
        title: qsTr("Stop the local Wardlet service?")
        message: qsTr("This removes the pf redirect, restores your DNS settings and stops the service. You can start it again at any time.")
        destructiveText: qsTr("Revert DNS and stop")
        shown: root.settings.confirmStop
        onDismissed: root.settings.confirmStop = false
        onConfirmed: root.settings.stopService()
    }

    Confirmation {
        objectName: "confirmRestoreDialog"
        title: qsTr("Restore macOS System Defaults?")
        message: qsTr("This stops and unregisters WardletD's background daemons, flushes all PF anchors, restores /etc/pf.conf to stock macOS defaults, and resets all network services to automatic DNS. WardletD.app stays installed so you can enable it again anytime via Start service.")
        destructiveText: qsTr("Restore System Defaults")
        shown: root.settings.confirmRestore
        onDismissed: root.settings.confirmRestore = false
        onConfirmed: root.settings.restoreDefaults()
    }

    // Exactly 470 points wide with its padding; it stays up while the
    // uninstall runs.
    PageDialog {
        objectName: "uninstallSheet"
        width: 470
        padding: 22
        shown: root.settings.showUninstallSheet
        closePolicy: root.settings.uninstalling ? T.Popup.NoAutoClose : T.Popup.CloseOnEscape
        onDismissed: root.settings.showUninstallSheet = false
        contentItem: UninstallSheet { model: root.model; theme: root.theme; page: root.settings }
    }
}
