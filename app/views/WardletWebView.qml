pragma ComponentBehavior: Bound
import QtQuick
import QtWebEngine
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

// The server's own dashboard page in a web view that draws no background of
// its own. It is built once: the token (only ever on the server's own
// origin) and the theme go in as scripts at document creation, then the page
// loads; later theme changes restyle the loaded page without a reload. Pages
// of other origins open in the system browser instead, the page's dialogs
// are answered "cancel" unseen, nothing is kept on disk, and a load that
// takes longer than a minute is stopped.
Item {
    id: root

    // The page to load: the server's API base address.
    property url url
    // The server's bearer token, or null.
    property var token: null
    property WardletTheme theme: Appearance.theme
    // The clock of the load limit; without one a load is never cut short.
    property AppModel model: null

    // The theme whose style sheet the page was last given (-1: none yet).
    property int appliedTheme: -1

    function userScript(name, source) {
        const script = WebEngine.script()
        script.name = name
        script.sourceCode = source
        script.injectionPoint = WebEngineScript.DocumentCreation
        script.worldId = WebEngineScript.MainWorld
        script.runsOnSubFrames = false
        return script
    }

    // An equal theme runs no script.
    function applyTheme() {
        if (!root.theme || root.appliedTheme === root.theme.value) return
        root.appliedTheme = root.theme.value
        web.runJavaScript(address.themeScript(root.theme.value))
    }

    onThemeChanged: applyTheme()

    Connections {
        target: root.theme
        function onValueChanged() { root.applyTheme() }
    }

    Component.onCompleted: {
        if (typeof root.token === "string" && root.token !== "") {
            const source = address.tokenScript(root.token)
            if (source !== "") web.userScripts.insert(userScript("wardlet-token", source))
        }
        web.userScripts.insert(userScript("wardlet-theme", address.themeScript(root.theme.value)))
        root.appliedTheme = root.theme.value
        if (address.valid) web.url = address.url
    }

    DashboardAddress {
        id: address
        api: root.url.toString()
    }

    LoadDeadline {
        id: deadline
        objectName: "dashboardLoadDeadline"
        model: root.model
        onPassed: web.stop()
    }

    WebEngineView {
        id: web
        objectName: "dashboardWebView"
        anchors.fill: parent
        backgroundColor: "transparent"
        profile: WebEngineProfile {
            offTheRecord: true
        }

        onLoadingChanged: web.loading ? deadline.start() : deadline.stop()

        onNavigationRequested: function (request) {
            if (!request.isMainFrame || address.admits(request.url)) return
            request.reject()
            address.openElsewhere(request.url)
        }
        onNewWindowRequested: function (request) { address.openElsewhere(request.requestedUrl) }

        onJavaScriptDialogRequested: function (request) {
            request.accepted = true
            request.dialogReject()
        }
        onAuthenticationDialogRequested: function (request) {
            request.accepted = true
            request.dialogReject()
        }
    }
}
