pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects as GE
import Wardlet.Design
import Wardlet.Model

// The Protection page's status card: the medallion, title, badge and caption
// of the protection state, the selected server, the blocking switch and the
// quick pauses. Switch, "Resume Now" and pills follow the pulled blocking
// state, not the click; only a pill's pause length is written at once.
Item {
    id: hero

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    property ProtectionState derived: ProtectionState { model: hero.model; theme: hero.theme }

    // The page's own short pause choices (no 10 s one, unlike the menu's).
    readonly property var pauseChoices: [
        { label: qsTr("5s"), seconds: 5 },
        { label: qsTr("30s"), seconds: 30 },
        { label: qsTr("1m"), seconds: 60 },
        { label: qsTr("5m"), seconds: 300 },
        { label: qsTr("15m"), seconds: 900 },
        { label: qsTr("30m"), seconds: 1800 },
        { label: qsTr("Until Resume"), seconds: 0 },
    ]

    readonly property color heroColor: derived.heroColor
    readonly property var iconColors: derived.healthy ? theme.primaryColors
                                                      : [heroColor, derived.withAlpha(heroColor, 0.75)]

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding
    Layout.fillWidth: true

    readonly property real padding: 20

    GlassSurface {
        objectName: "heroSurface"
        radius: 20
        stroke: hero.derived.healthy ? hero.theme.primaryColors
                                     : [hero.derived.withAlpha(hero.heroColor, 0.65), hero.derived.withAlpha(hero.heroColor, 0.25)]
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: hero.padding
        spacing: 16

        RowLayout {
            spacing: 20
            Layout.fillWidth: true

            Item {
                objectName: "heroMedallion"
                implicitWidth: 78
                implicitHeight: 78
                Layout.alignment: Qt.AlignVCenter

                Rectangle {
                    id: halo
                    anchors.centerIn: parent
                    width: 78
                    height: 78
                    radius: width / 2
                    color: hero.derived.withAlpha(hero.heroColor, 0.14)
                    visible: false
                }
                GE.FastBlur {
                    anchors.fill: halo
                    source: halo
                    radius: 8
                    transparentBorder: true
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 62
                    height: 62
                    radius: width / 2
                    color: hero.derived.withAlpha(hero.heroColor, 0.18)
                }
                Icon {
                    objectName: "heroIcon"
                    anchors.centerIn: parent
                    name: hero.derived.heroIcon
                    size: 30
                    gradient: hero.iconColors
                }
            }

            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter

                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true

                    Text {
                        objectName: "heroTitle"
                        // A denied link carries the server's own message.
                        text: hero.derived.heroTitle
                        textFormat: Text.PlainText
                        color: "white"
                        font.family: Tokens.font.rounded
                        font.pixelSize: 22
                        font.weight: Font.Bold
                        wrapMode: Text.Wrap
                        Layout.maximumWidth: implicitWidth
                        Layout.fillWidth: true
                    }
                    StatusBadge {
                        objectName: "heroBadge"
                        text: hero.derived.heroBadge
                        color: hero.heroColor
                        showsDot: true
                    }
                    Item { Layout.fillWidth: true }
                }

                Text {
                    objectName: "heroCaption"
                    text: hero.derived.heroCaption
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.6)
                    font.family: Tokens.font.family
                    font.pixelSize: 14  // 13.5, rounded: sizes are whole pixels
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }

                RowLayout {
                    objectName: "heroServerLine"
                    visible: hero.derived.hasServer
                    spacing: 6
                    opacity: 0.4
                    Layout.topMargin: 2
                    Layout.fillWidth: true

                    Icon {
                        name: "network"
                        size: 11
                        color: "white"
                    }
                    Text {
                        objectName: "heroServer"
                        text: hero.derived.serverName + " • " + hero.derived.serverApi
                        textFormat: Text.PlainText
                        color: "white"
                        font.family: Tokens.font.family
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
            }

            ModernSwitchStyle {
                id: blockingSwitch
                objectName: "heroSwitch"
                text: ""
                // The menu's name for the same switch.
                accessibleName: qsTr("Ad & Tracker Blocking")
                color: hero.heroColor
                checked: hero.derived.blockingOn
                enabled: hero.derived.ready
                Layout.rightMargin: 8
                Layout.alignment: Qt.AlignVCenter
                onToggled: {
                    const on = checked
                    checked = Qt.binding(function () { return hero.derived.blockingOn })
                    hero.model.setBlocking(on)
                }
            }
        }

        ColumnLayout {
            spacing: 8
            Layout.topMargin: 4
            Layout.fillWidth: true

            RowLayout {
                Layout.fillWidth: true

                Text {
                    text: qsTr("Quick Pause Options")
                    color: Qt.rgba(1, 1, 1, 0.55)
                    font.family: Tokens.font.family
                    font.pixelSize: 12
                    font.weight: Tokens.font.semibold
                }
                Item { Layout.fillWidth: true }
                ModernPrimaryButtonStyle {
                    objectName: "resumeNow"
                    visible: hero.derived.blockingOff
                    text: qsTr("Resume Now")
                    icon.name: "play.fill"
                    color: hero.theme.accent
                    size: ModernButtonSize.Small
                    onClicked: hero.model.setBlocking(true)
                }
            }

            FlowLayout {
                objectName: "pausePills"
                spacing: 8
                rowSpacing: 8
                Layout.fillWidth: true

                Repeater {
                    model: hero.pauseChoices

                    ModernPillButtonStyle {
                        required property var modelData

                        objectName: "pause-" + modelData.seconds
                        text: modelData.label
                        color: hero.heroColor
                        selected: hero.model.pauseSeconds === modelData.seconds && hero.derived.blockingOff
                        enabled: hero.derived.ready
                        onClicked: {
                            // The length first, so the pill selects as soon as
                            // blocking is off and the switch pauses as long.
                            hero.model.pauseSeconds = modelData.seconds
                            hero.model.pause(modelData.seconds)
                        }
                    }
                }
            }
        }
    }
}
