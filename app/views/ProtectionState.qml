pragma ComponentBehavior: Bound
import QtQuick
import Wardlet.Design
import Wardlet.Model

// What the Protection page derives from the model, in one place, so that the
// header, the hero card, the routing card and the statistic cards all read
// the same values. Recomputed whenever the model republishes a field.
QtObject {
    id: derived

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    readonly property bool ready: model.link.kind === "ready"
    readonly property bool routing: model.dnsOn
    readonly property bool healthy: model.healthy
    // Blocking may also be unknown (before the first pull): neither on nor off.
    readonly property bool blockingOn: model.hasBlocking && model.blockingEnabled
    readonly property bool blockingOff: model.hasBlocking && !model.blockingEnabled

    readonly property var server: model.server
    readonly property bool hasServer: server !== null
    readonly property string serverName: hasServer ? server.name : ""
    readonly property string serverApi: hasServer ? server.api : ""

    readonly property bool local: model.isLocalServer
    readonly property var net: model.localNet
    readonly property bool hasNet: !!net && net.pf !== undefined
    readonly property string remoteDNS: hasNet ? net.remote_dns : ""
    readonly property var helper: model.helper
    readonly property bool hasHelper: !!helper && helper.enabled !== undefined

    readonly property color firstPrimary: theme.primaryColors.length > 0 ? theme.primaryColors[0] : Theme.blue

    readonly property color heroColor: ready && !routing ? Theme.amber
                                     : !ready ? Tokens.color.gray
                                     : blockingOn ? Theme.teal : Theme.amber
    readonly property string heroIcon: !ready ? "shield.slash"
                                     : !routing ? "exclamationmark.shield.fill"
                                     : blockingOn ? "checkmark.shield.fill" : "pause.shield.fill"
    readonly property string heroTitle: !ready ? model.linkText
                                      : !routing ? qsTr("Not routing DNS")
                                      : blockingOn ? qsTr("Protected") : qsTr("Paused")
    readonly property string heroBadge: !ready ? qsTr("OFFLINE")
                                      : !routing ? qsTr("NOT ROUTING")
                                      : blockingOn ? qsTr("FILTERING ON") : qsTr("PAUSED")
    readonly property string heroCaption: {
        if (!ready || routing) return model.blockingCaption
        const name = hasServer ? serverName : qsTr("Wardlet")
        if (!local && !hasNet && !hasHelper)
            return fill(qsTr("Connected to %1 API only. Start the local service below to route this Mac's DNS."), [name])
        return fill(qsTr("Connected to %1 API, but this Mac isn't routing DNS to it."), [name])
    }

    readonly property string dnsCaption: {
        const off = qsTr("Off: this Mac uses its default network DNS")
        if (local) {
            if (!ready) return qsTr("Waiting for the Wardlet service…")
            if (!hasNet) return qsTr("Wardlet service is running, but network status is unavailable.")
            if (net.pf_active && remoteDNS === "")
                return fill(qsTr("On via pf: port 53 queries are intercepted and sent to port %1"), [String(net.pf_port)])
            return off
        }
        const name = hasServer ? serverName : qsTr("this server")
        if (!hasNet) {
            if (!hasHelper) return qsTr("Start the local Wardlet service to route this Mac's DNS.")
            if (helper.error !== "") return helper.error
            if (!helper.enabled) return off
            const label = helper.mode === "pf" ? qsTr("pf rule") : qsTr("forwarder")
            if (helper.using_fallback) return fill(qsTr("On (%1), but server unreachable: using fallback DNS"), [label])
            return fill(qsTr("On via %1: %2"), [label, helper.remote])
        }
        if (model.isForwardingToCurrentRemote) {
            const address = remoteDNS !== "" ? remoteDNS
                          : model.currentRemoteDNSAddr !== "" ? model.currentRemoteDNSAddr : qsTr("remote server")
            return fill(qsTr("On via local pf: forwarding port 53 to %1 (falls back locally if unreachable)"), [address])
        }
        if (!net.pf_active) return off
        if (remoteDNS !== "") return fill(qsTr("Local pf is forwarding to %1. Toggle on to route to %2."), [remoteDNS, name])
        return fill(qsTr("Local pf is filtering locally. Toggle on to forward DNS to %1."), [name])
    }

    readonly property string dnsValue: {
        const notRouting = qsTr("Not routing")
        if (local)
            return hasNet && net.pf_active && remoteDNS === "" ? fill(qsTr("53 → %1"), [String(net.pf_port)]) : notRouting
        if (!routing) return notRouting
        if (hasNet) return qsTr("53 → Remote")
        const port = model.dnsPort === undefined ? 53 : model.dnsPort
        return fill(qsTr("Port %1"), [String(port)])
    }

    // %1, %2, ... replaced in one pass, so a server's text that holds "%2"
    // stays as it is.
    function fill(template: string, values: var): string {
        return template.replace(/%(\d)/g, function (whole, n) {
            return n >= 1 && n <= values.length ? values[n - 1] : whole
        })
    }

    function withAlpha(c: color, a: real): color {
        return Qt.rgba(c.r, c.g, c.b, a)
    }
}
