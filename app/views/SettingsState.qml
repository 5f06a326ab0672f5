pragma ComponentBehavior: Bound
import QtQuick
import Wardlet.Design
import Wardlet.Model

// What one copy of the settings page keeps for itself (each copy starts
// afresh), the members computed from it and the model, and the page's
// awaited actions with their busy flags.
QtObject {
    id: page

    required property AppModel model

    property bool wantPF: false
    property bool applying: false
    property bool confirmStop: false
    property bool confirmRestore: false
    property bool showUninstallSheet: false
    property bool purgeDataOnUninstall: true
    property bool resettingSystem: false
    property bool uninstalling: false

    readonly property bool ready: model.link.kind === "ready"
    readonly property var localNet: model.localNet
    readonly property var helper: model.helper
    readonly property string serverName: model.server ? model.server.name : ""
    // The relay card forwards through the local daemon while it reports its
    // network state, and drives the relay helper otherwise.
    readonly property bool forwardingMode: !!localNet

    readonly property color dotColor: !ready ? Tokens.color.red
                                    : localNet ? Tokens.color.green : Tokens.color.orange
    readonly property string serviceDescription: {
        if (!ready) return qsTr("Not running. Start it to use Wardlet on this Mac.")
        if (!localNet) return qsTr("Running, but its network status could not be read.")
        const redirect = localNet.pf_active ? qsTr("pf redirect 53 → %1").arg(String(localNet.pf_port))
                                            : qsTr("pf redirect off")
        return qsTr("Running (%1, system DNS unchanged)").arg(redirect)
    }
    readonly property bool netChanged: localNet ? wantPF !== localNet.pf_active : false
    readonly property string relayDescription: {
        if (localNet) {
            return model.isForwardingToCurrentRemote
                ? qsTr("Forwarding port 53 via local pf → %1").arg(localNet.remote_dns)
                : qsTr("Local Wardlet service is running, not currently forwarding to %1.").arg(serverName)
        }
        if (!helper) return qsTr("Local Wardlet service is not running.")
        return qsTr("Relay %1 (mode: %2, listening: %3)")
            .arg(helper.enabled ? qsTr("on") : qsTr("off"))
            .arg(helper.mode)
            .arg(helper.listening ? qsTr("yes") : qsTr("no"))
    }

    // The checkbox follows the daemon, except while an Apply or Revert runs.
    function syncFromDaemon() {
        if (localNet && !applying) wantPF = localNet.pf_active
    }

    function apply() { changeNetwork(wantPF, false, undefined) }
    // An empty remote resolver also ends forwarding to a remote server.
    function revertAll() { changeNetwork(false, false, "") }
    function changeNetwork(pf, sysdns, remoteDNS) {
        applying = true
        model.setNetwork(pf, sysdns, remoteDNS).then(function () {
            if (!page) return
            page.applying = false
            page.syncFromDaemon()
        })
    }

    function stopService() { model.stopLocalService() }

    function restoreDefaults() {
        resettingSystem = true
        model.restoreSystemDefaults().then(function () {
            if (page) page.resettingSystem = false
        })
    }

    // On success the app is quitting; the page changes nothing more.
    function uninstall() {
        uninstalling = true
        model.uninstallWardlet(purgeDataOnUninstall).then(function (ok) {
            if (!page || ok) return
            page.uninstalling = false
            page.showUninstallSheet = false
        })
    }
}
