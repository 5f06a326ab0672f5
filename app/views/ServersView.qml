pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// The Network & Servers page: which daemon the app talks to. The daemons
// found on the network or this machine's ports, a manual connection by
// address, and the saved servers. The page keeps only what is being typed
// and the manual connection's progress and result.
Item {
    id: page

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 16
        spacing: 14

        PageTitle {
            title: qsTr("Network & Servers")
            subtitle: qsTr("Discover local Wardlet instances or connect to a custom IP.")
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 14
        }

        SleekScrollView {
            objectName: "serversScroll"
            tint: page.theme.accent
            leadingPadding: 20
            trailingPadding: 14
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                width: parent.width
                spacing: 18

                DiscoveredServicesCard { model: page.model; theme: page.theme }
                ManualConnectCard { model: page.model; theme: page.theme }
                ConfiguredServersCard { model: page.model; theme: page.theme }
            }
        }
    }
}
