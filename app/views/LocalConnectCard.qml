pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

// The way out of "this machine needs local setup": route DNS through the
// local daemon that was found, or start one or add a server when none
// answers. Shows nothing while the local state is being checked or active.
Item {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    // Whether the connection intercepts DNS with pf.
    property bool wantPF: true
    // A connect started here is running.
    property bool busy: false

    readonly property string face: card.model.localState === States.LocalState.needsSetup ? "found"
                                 : card.model.localState === States.LocalState.notRunning ? "notRunning" : ""

    visible: card.face !== ""
    implicitWidth: faces.implicitWidth
    implicitHeight: card.visible ? faces.implicitHeight : 0
    width: parent ? parent.width : implicitWidth
    Layout.fillWidth: true

    function connectLocal() {
        card.busy = true
        // The card may be gone by the time the call returns.
        card.model.connectLocal(card.wantPF).then(function () { if (card) card.busy = false })
    }

    component Explanation: Text {
        color: Tokens.color.secondaryLabel
        font.family: Tokens.font.family
        font.pixelSize: 12
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    Item {
        id: faces
        width: parent.width
        implicitWidth: card.face === "found" ? found.implicitWidth : notRunning.implicitWidth
        implicitHeight: card.face === "found" ? found.implicitHeight : notRunning.implicitHeight

        ModernCard {
            id: found
            objectName: "localFoundCard"
            visible: card.face === "found"
            title: qsTr("Local Wardlet found")
            systemImage: "shield.lefthalf.filled"
            badgeColor: Theme.teal

            ColumnLayout {
                width: parent.width
                spacing: 12

                Explanation {
                    objectName: "localFoundText"
                    text: qsTr("Wardlet is running on this Mac, but DNS isn't routed through it yet.")
                }
                ModernCheckboxStyle {
                    objectName: "localWantPF"
                    text: qsTr("Intercept DNS with pf (system DNS settings stay unchanged)")
                    color: Theme.teal
                    checked: card.wantPF
                    Accessible.name: text
                    onToggled: card.wantPF = checked
                    Layout.fillWidth: true
                }
                RowLayout {
                    Layout.fillWidth: true

                    ModernSecondaryButtonStyle {
                        objectName: "localNotNow"
                        text: qsTr("Not now")
                        size: ModernButtonSize.Small
                        tint: "white"
                        Accessible.name: text
                        onClicked: card.model.setupDismissed = true
                    }
                    Item { Layout.fillWidth: true }
                    ModernPrimaryButtonStyle {
                        objectName: "localConnect"
                        text: card.busy ? qsTr("Connecting…") : qsTr("Connect")
                        color: Theme.teal
                        size: ModernButtonSize.Regular
                        enabled: !card.busy && card.wantPF
                        Accessible.name: text
                        onClicked: card.connectLocal()
                    }
                }
            }
        }

        ModernCard {
            id: notRunning
            objectName: "localNotRunningCard"
            visible: card.face === "notRunning"
            title: qsTr("Local Wardlet is not running")
            systemImage: "exclamationmark.triangle.fill"
            badgeColor: Theme.amber

            ColumnLayout {
                width: parent.width
                spacing: 12

                Explanation {
                    objectName: "localNotRunningText"
                    text: qsTr("Start the service on this Mac, or connect to a Wardlet server on your network.")
                }
                RowLayout {
                    Layout.fillWidth: true

                    ModernSecondaryButtonStyle {
                        objectName: "localAddServer"
                        text: qsTr("Add a server")
                        size: ModernButtonSize.Small
                        tint: "white"
                        Accessible.name: text
                        onClicked: card.model.selectedSection = States.NavigationSection.servers
                    }
                    Item { Layout.fillWidth: true }
                    ModernPrimaryButtonStyle {
                        objectName: "localStartService"
                        text: qsTr("Start local service")
                        color: Theme.teal
                        size: ModernButtonSize.Regular
                        Accessible.name: text
                        onClicked: card.model.installHelper()
                    }
                }
            }
        }
    }
}
