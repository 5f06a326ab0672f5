pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// A daemon added by address, port and optional admin token and made the
// active server, with the result on a line of its own. The texts go to the
// model exactly as typed; it trims, checks and says what went wrong.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    property string manualHost: ""
    property string manualPort: "8553"
    property string manualToken: ""
    property bool isConnecting: false
    // Empty: no result line.
    property string statusMsg: ""
    property bool statusIsError: false

    // The three fields share one row from this width of the card's content on.
    readonly property real wideFromWidth: 520
    readonly property bool canConnect: !isConnecting && manualHost.replace(/^[ \t]+|[ \t]+$/g, "") !== ""

    // One connection at a time; the result line stays until the next ends.
    function connect() {
        if (!canConnect) return
        isConnecting = true
        model.addManualServer(manualHost, manualPort, manualToken).then(function (ok) {
            card.isConnecting = false
            if (ok === true) {
                card.statusMsg = qsTr("Connected to ") + card.manualHost + "!"
                card.statusIsError = false
                card.manualHost = ""
                card.manualToken = ""
            } else {
                card.statusMsg = card.model.banner !== "" ? card.model.banner : qsTr("Connection failed")
                card.statusIsError = true
            }
        })
    }

    title: qsTr("Connect Manually by IP")
    systemImage: "server.rack"
    badgeColor: Tokens.color.orange

    // A label over its entry; the entry is named fieldName.
    component ManualField: ColumnLayout {
        id: manualField

        property string label
        property string fieldName
        property string placeholder
        property string symbol
        property bool secure: false
        property string text

        signal edited(string text)

        spacing: 5

        Text {
            text: manualField.label
            color: Qt.rgba(1, 1, 1, 0.6)
            font.family: Tokens.font.family
            font.pixelSize: 11
            font.weight: Tokens.font.semibold
        }

        GlassTextField {
            objectName: manualField.fieldName
            theme: card.theme
            title: manualField.placeholder
            accessibleName: manualField.label
            systemImage: manualField.symbol
            isSecure: manualField.secure
            text: manualField.text
            Layout.fillWidth: true
            onTextEdited: manualField.edited(text)
            onAccepted: card.connect()
        }
    }

    ColumnLayout {
        id: content
        width: parent.width
        spacing: 12

        Text {
            text: qsTr("Connect directly to any Wardlet DNS instance by specifying its IP address or hostname:")
            color: Tokens.color.secondaryLabel
            font.family: Tokens.font.family
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }

        // Wide: address, port and token in one row; narrow: the token under
        // the other two.
        GridLayout {
            id: fields
            objectName: "manualFields"
            readonly property bool wide: content.width >= card.wideFromWidth
            columns: wide ? 3 : 2
            columnSpacing: 12
            rowSpacing: 10
            Layout.fillWidth: true

            ManualField {
                label: qsTr("Server IP or Hostname")
                fieldName: "hostField"
                placeholder: qsTr("192.168.1.20 or wardlet.local")
                symbol: "network"
                text: card.manualHost
                onEdited: text => card.manualHost = text
                Layout.fillWidth: true
                Layout.minimumWidth: fields.wide ? 220 : 0
                Layout.alignment: Qt.AlignVCenter
            }

            ManualField {
                label: qsTr("Port")
                fieldName: "portField"
                placeholder: qsTr("8553")
                text: card.manualPort
                onEdited: text => card.manualPort = text
                Layout.minimumWidth: 96
                Layout.preferredWidth: 96
                Layout.maximumWidth: 96
                Layout.alignment: Qt.AlignVCenter
            }

            ManualField {
                label: qsTr("Admin Token (Optional)")
                fieldName: "tokenField"
                placeholder: qsTr("Leave empty if none")
                symbol: "key"
                secure: true
                text: card.manualToken
                onEdited: text => card.manualToken = text
                Layout.fillWidth: true
                Layout.minimumWidth: fields.wide ? 180 : 0
                Layout.columnSpan: fields.wide ? 1 : 2
                Layout.alignment: Qt.AlignVCenter
            }
        }

        RowLayout {
            spacing: Tokens.defaultSpacing
            Layout.fillWidth: true

            Row {
                objectName: "manualStatus"
                visible: card.statusMsg !== ""
                spacing: 6
                Layout.fillWidth: true

                readonly property color tint: card.statusIsError ? Tokens.color.red : Tokens.color.green

                Icon {
                    id: statusIcon
                    objectName: "manualStatusIcon"
                    name: card.statusIsError ? "exclamationmark.circle.fill" : "checkmark.circle.fill"
                    size: 12
                    color: parent.tint
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "manualStatusText"
                    text: card.statusMsg
                    textFormat: Text.PlainText
                    color: parent.tint
                    font.family: Tokens.font.family
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    wrapMode: Text.WordWrap
                    width: Math.min(implicitWidth, parent.width - statusIcon.width - parent.spacing)
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            Item { Layout.fillWidth: true; visible: card.statusMsg === "" }

            ModernPrimaryButtonStyle {
                id: connectButton
                objectName: "connectButton"
                color: Tokens.color.orange
                enabled: card.canConnect
                text: card.isConnecting ? qsTr("Connecting…") : qsTr("Connect & Set as Active")
                Accessible.name: text
                contentItem: BusyButtonLabel {
                    busy: card.isConnecting
                    text: qsTr("Connect & Set as Active")
                    busyText: qsTr("Connecting…")
                    iconName: "link.circle.fill"
                    fontSize: connectButton.metrics.fontSize
                    color: connectButton.labelColor
                }
                onClicked: card.connect()
            }
        }
    }
}
