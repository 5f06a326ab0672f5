pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

// The Dashboard page: a header with the selected server and two buttons, then
// the server's own web dashboard, or a placeholder that leads to the servers
// page while no server is connected or its address is no web address.
Item {
    id: page

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    // The embedded web view's identity: a new value makes a new web view.
    property int webViewID: 0

    readonly property var server: page.model.server
    readonly property bool hasServer: !!page.server && page.server.id !== undefined
    readonly property bool embedded: page.hasServer && page.model.link.kind === "ready" && address.valid

    // The token read for the web view about to be made; null when none.
    property var token: null
    property int tokenRequest: 0

    // Drops the web view, then makes a new one once the token has been
    // read afresh for it (the first after the page is shown).
    function renew() {
        webLoader.source = ""
        page.token = null
        const request = ++page.tokenRequest
        if (!page.embedded) return
        page.model.dashboardToken(page.server.id).then(function (token) {
            if (!page || request !== page.tokenRequest) return
            page.token = token
            Qt.callLater(page.makeWebView, request)
        })
    }
    function makeWebView(request) {
        if (!page || request !== page.tokenRequest || !page.embedded) return
        webLoader.setSource("WardletWebView.qml",
                            { url: address.url, token: page.token, theme: page.theme, model: page.model })
    }

    // Another address or token takes a new web view: a new identity, or the
    // placeholder in between (the link leaves "ready" on every selection).
    onEmbeddedChanged: renew()
    onWebViewIDChanged: renew()
    Component.onCompleted: renew()

    // The web view follows the page's theme; its url and token stay.
    Binding {
        target: webLoader.item
        property: "theme"
        value: page.theme
        when: webLoader.item !== null
    }

    DashboardAddress {
        id: address
        api: page.hasServer ? page.server.api : ""
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 14
        anchors.topMargin: 16
        anchors.bottomMargin: 14
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true

                Text {
                    objectName: "dashboardTitle"
                    text: qsTr("Dashboard")
                    color: "white"
                    font.family: Tokens.font.rounded
                    font.pixelSize: 30
                    font.weight: Font.Bold
                }
                Text {
                    objectName: "dashboardServer"
                    visible: page.hasServer
                    text: page.hasServer ? page.server.name + " • " + page.server.api : ""
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.55)
                    font.family: Tokens.font.family
                    font.pixelSize: Tokens.textStyle.callout.size
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }

            ModernSecondaryButtonStyle {
                objectName: "dashboardReload"
                text: qsTr("Reload")
                icon.name: "arrow.clockwise"
                spacing: 6
                size: ModernButtonSize.Small
                tint: page.theme.accent
                Accessible.name: text
                onClicked: page.webViewID += 1
            }

            ModernPrimaryButtonStyle {
                objectName: "dashboardOpenInBrowser"
                text: qsTr("Open in Browser")
                icon.name: "arrow.up.right.square"
                spacing: 6
                size: ModernButtonSize.Small
                color: page.theme.primaryColors.length > 0 ? page.theme.primaryColors[0] : Theme.blue
                enabled: page.hasServer
                Accessible.name: text
                onClicked: address.openInBrowser()
            }
        }

        ConcentricClip {
            objectName: "dashboardWeb"
            visible: page.embedded
            minimumRadius: 10
            borderOpacity: 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Keyed by webViewID: each identity gets a web view of its own,
            // made from its own file (a bound inline component cannot be
            // loaded here in Qt 6.4).
            Loader {
                id: webLoader
                objectName: "dashboardWebLoader"
                anchors.fill: parent
            }
        }

        Item {
            objectName: "dashboardPlaceholder"
            visible: !page.embedded
            Layout.fillWidth: true
            Layout.fillHeight: true

            GlassSurface {
                radius: 12
                concentric: true
            }

            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 64)
                spacing: 14

                Icon {
                    name: "network.slash"
                    size: 44
                    gradient: page.theme.primaryColors
                    Layout.alignment: Qt.AlignHCenter
                }
                Text {
                    objectName: "dashboardPlaceholderText"
                    text: qsTr("Connect to a Wardlet Server to view its Live Dashboard")
                    color: Qt.rgba(1, 1, 1, 0.75)
                    font.family: Tokens.font.family
                    font.pixelSize: Tokens.textStyle.headline.size
                    font.weight: Tokens.textStyle.headline.weight
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignHCenter
                }
                ModernPrimaryButtonStyle {
                    objectName: "dashboardGoToServers"
                    text: qsTr("Go to Servers & Network")
                    color: page.theme.accent
                    size: ModernButtonSize.Regular
                    Accessible.name: text
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: page.model.selectedSection = States.NavigationSection.servers
                }
            }
        }
    }
}
