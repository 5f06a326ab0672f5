pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// The Protection page: whether this machine is protected, at a glance. The
// header, then in the scroll area the last action's message, the local setup
// card or the status card, DNS routing, the statistics and, once connected,
// the activity. It keeps nothing of its own: everything follows the model.
Item {
    id: page

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    readonly property ProtectionState derived: ProtectionState {
        objectName: "protectionState"
        model: page.model
        theme: page.theme
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 16
        spacing: 14

        ColumnLayout {
            spacing: 4
            Layout.leftMargin: 20
            Layout.rightMargin: 14
            Layout.fillWidth: true

            Text {
                text: qsTr("Protection")
                color: "white"
                font.family: Tokens.font.rounded
                font.pixelSize: 30
                font.weight: Font.Bold
            }
            Text {
                objectName: "headerCaption"
                text: page.derived.heroCaption
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.55)
                font.family: Tokens.font.family
                font.pixelSize: Tokens.textStyle.callout.size
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        SleekScrollView {
            objectName: "protectionScroll"
            tint: page.theme.accent
            leadingPadding: 20
            trailingPadding: 14
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                id: stack
                width: parent.width
                spacing: 18

                MessageRow {
                    objectName: "messageRow"
                    visible: page.model.banner !== ""
                    text: page.model.banner
                }

                // Exactly one of the two stands here.
                LocalConnectCard {
                    objectName: "localConnectCard"
                    visible: page.model.needsLocalSetup
                    model: page.model
                    theme: page.theme
                    Layout.fillWidth: true
                }
                HeroCard {
                    objectName: "heroCard"
                    visible: !page.model.needsLocalSetup
                    model: page.model
                    theme: page.theme
                    derived: page.derived
                }

                DnsRoutingCard {
                    objectName: "dnsRoutingCard"
                    model: page.model
                    theme: page.theme
                    derived: page.derived
                }

                StatisticsRow {
                    objectName: "statisticsRow"
                    model: page.model
                    theme: page.theme
                    derived: page.derived
                    availableWidth: stack.width
                }

                ActivityRow {
                    objectName: "activity"
                    visible: page.derived.ready
                    model: page.model
                    theme: page.theme
                    availableWidth: stack.width
                }
            }
        }
    }
}
