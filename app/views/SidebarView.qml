pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects as GE
import Wardlet.Design
import Wardlet.Model

// The main window's left column: the app's header with its connection
// status, a row per section, and the selected server's card at the bottom.
Item {
    id: sidebar

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    // Emitted by a row just before it writes the section, so the page switch
    // fades with the row's spring.
    signal sectionChosen()

    readonly property string linkKind: model.link.kind
    readonly property bool healthy: model.healthy
    readonly property bool blockingOn: model.hasBlocking && model.blockingEnabled
    readonly property bool hasServer: model.server !== null
    readonly property color primary: theme.primaryColors.length > 0 ? theme.primaryColors[0] : Theme.blue

    readonly property string statusLabel: {
        switch (linkKind) {
        case "none": return qsTr("No Server")
        case "connecting": return qsTr("Connecting…")
        case "ready": return !model.dnsOn ? qsTr("Not Routing DNS") : blockingOn ? qsTr("Protected") : qsTr("Paused")
        case "pending": return qsTr("Pending Approval")
        case "unreachable": return qsTr("Unreachable")
        case "denied": return qsTr("Access Denied")
        }
        return ""
    }
    readonly property color statusColor: {
        switch (linkKind) {
        case "connecting":
        case "pending": return Theme.amber
        case "ready": return model.dnsOn && blockingOn ? theme.accent : Theme.amber
        }
        return Theme.coral
    }

    // The sections in NavigationSection's order: a row's index is its value.
    readonly property var sections: [
        { key: "protection", title: qsTr("Protection"), image: "shield.checkered" },
        { key: "dashboard", title: qsTr("Dashboard"), image: "chart.bar.xaxis" },
        { key: "rules", title: qsTr("Rules"), image: "checklist" },
        { key: "servers", title: qsTr("Network & Servers"), image: "network" },
        { key: "settings", title: qsTr("Settings"), image: "gearshape.2" }
    ]

    // A section's count: none when it has no count or it is 0.
    function badgeCount(key) {
        const n = key === "rules" ? model.rules.length : key === "servers" ? model.known.length : 0
        return n > 0 ? n : null
    }

    // The card's caption and address size (pixel sizes are whole: it draws at 10).
    readonly property real cardSmallSize: 10.5

    implicitWidth: 224

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 6

        RowLayout {
            objectName: "sidebarHeader"
            spacing: 10
            Layout.topMargin: 42
            Layout.bottomMargin: 24
            Layout.leftMargin: 6

            Icon {
                objectName: "sidebarShield"
                name: sidebar.healthy ? "shield.lefthalf.filled" : "shield.slash.fill"
                size: 28
                gradient: sidebar.healthy ? sidebar.theme.primaryColors : [Theme.amber, Theme.coral]
                layer.enabled: true
                layer.effect: GE.DropShadow {
                    radius: 8
                    samples: 17
                    color: Qt.rgba(shieldGlow.r, shieldGlow.g, shieldGlow.b, 0.45)
                    readonly property color shieldGlow: sidebar.healthy ? sidebar.theme.accent : Theme.amber
                }
            }

            ColumnLayout {
                spacing: 2

                Text {
                    objectName: "sidebarTitle"
                    text: qsTr("WardletD")
                    color: "white"
                    font.family: Tokens.font.rounded
                    font.pixelSize: 18
                    font.weight: Font.Bold
                }

                RowLayout {
                    spacing: 5

                    PulsingDot {
                        objectName: "sidebarStatusDot"
                        active: sidebar.healthy
                        color: sidebar.statusColor
                    }
                    Text {
                        objectName: "sidebarStatus"
                        text: sidebar.statusLabel
                        color: Qt.rgba(1, 1, 1, 0.55)
                        font.family: Tokens.font.family
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }

        Repeater {
            model: sidebar.sections

            SidebarRow {
                required property var modelData
                required property int index

                objectName: "sidebarRow-" + modelData.key
                title: modelData.title
                systemImage: modelData.image
                badge: sidebar.badgeCount(modelData.key)
                selected: sidebar.model.selectedSection === index
                Layout.fillWidth: true
                onClicked: {
                    sidebar.sectionChosen()
                    sidebar.model.selectedSection = index
                }
            }
        }

        Item { Layout.fillHeight: true }

        Item {
            objectName: "activeServerCard"
            visible: sidebar.hasServer
            Layout.fillWidth: true
            Layout.bottomMargin: 14
            implicitHeight: card.implicitHeight + 24

            GlassSurface {
                radius: 10
                concentric: true
            }

            ColumnLayout {
                id: card
                anchors.fill: parent
                anchors.margins: 12
                spacing: 6

                RowLayout {
                    spacing: 6
                    Layout.fillWidth: true

                    Icon {
                        name: "server.rack"
                        size: sidebar.cardSmallSize
                        gradient: sidebar.theme.primaryColors
                    }
                    Text {
                        text: qsTr("Active Server")
                        color: Qt.rgba(1, 1, 1, 0.55)
                        font.family: Tokens.font.family
                        font.pixelSize: sidebar.cardSmallSize
                        font.weight: Tokens.font.semibold
                    }
                    Item { Layout.fillWidth: true }
                    PulsingDot {
                        objectName: "activeServerDot"
                        active: sidebar.linkKind === "ready"
                        color: sidebar.linkKind === "ready" ? sidebar.theme.accent : Theme.amber
                    }
                }

                Text {
                    objectName: "activeServerName"
                    text: sidebar.model.server ? sidebar.model.server.name : ""
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: Tokens.font.rounded
                    font.pixelSize: 13
                    font.weight: Tokens.font.semibold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }

                Text {
                    objectName: "activeServerApi"
                    text: sidebar.model.server ? sidebar.model.server.api : ""
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.5)
                    font.family: Tokens.font.mono
                    font.pixelSize: sidebar.cardSmallSize
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }

                Text {
                    objectName: "activeServerDnsPort"
                    visible: sidebar.model.dnsPort !== undefined
                    text: visible ? qsTr("DNS Port %1").arg(sidebar.model.dnsPort) : ""
                    color: Qt.rgba(sidebar.theme.accent.r, sidebar.theme.accent.g, sidebar.theme.accent.b, 0.9)
                    font.family: Tokens.font.family
                    font.pixelSize: 10
                    font.weight: Font.Medium
                    Layout.topMargin: 1
                }
            }
        }

        Text {
            objectName: "sidebarCaption"
            visible: !sidebar.hasServer
            text: qsTr("DNS Ad & Tracker Wardlet")
            color: Qt.rgba(1, 1, 1, 0.35)
            font.family: Tokens.font.family
            font.pixelSize: Tokens.textStyle.caption2.size
            font.weight: Tokens.textStyle.caption2.weight
            Layout.leftMargin: 8
            Layout.bottomMargin: 16
        }
    }

    ShinyEdge {
        tint: sidebar.primary
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
    }
}
