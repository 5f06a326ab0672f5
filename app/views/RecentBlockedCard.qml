pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

// "Recently Blocked": the server's five newest blocked names with their type
// and age, each with a one-click allow rule. Rows are kept by identity, so a
// poll that brings a new row leaves the others' delegates in place.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    // Points, drawn as pixels.
    readonly property real detailSize: 10.5
    readonly property real noteSize: 11.5

    // A rule of kind exactly "allow" for the name, letter case ignored.
    function isAllowed(domain: string): bool {
        const wanted = domain.toLowerCase()
        return model.rules.some(rule => rule.kind === "allow" && rule.domain.toLowerCase() === wanted)
    }

    title: qsTr("Recently Blocked")
    systemImage: "hand.raised.fill"
    badgeColor: Theme.coral

    ColumnLayout {
        width: parent.width
        spacing: 8

        RowLayout {
            objectName: "recentBlockedEmpty"
            visible: rows.count === 0
            spacing: 10
            Layout.fillWidth: true
            Layout.topMargin: 12
            Layout.bottomMargin: 12

            Icon {
                name: "checkmark.shield.fill"
                size: 18
                color: card.theme.accent
                implicitWidth: 18
                implicitHeight: 18
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true

                Text {
                    text: qsTr("All quiet so far")
                    color: "white"
                    font.family: Tokens.font.family
                    font.pixelSize: 13
                    font.weight: Tokens.font.semibold
                }
                Text {
                    text: qsTr("Blocked ads, trackers, and threats will appear here with 1-click Allow.")
                    color: Qt.rgba(1, 1, 1, 0.55)
                    font.family: Tokens.font.family
                    font.pixelSize: card.noteSize
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }
        }

        ListView {
            id: list
            objectName: "recentBlockedList"
            visible: rows.count > 0
            interactive: false
            spacing: 8
            Layout.fillWidth: true
            implicitHeight: contentHeight
            model: KeyedRows {
                id: rows
                rows: card.model.recentBlocked
                limit: 5
            }

            delegate: RowLayout {
                id: line
                required property var row
                readonly property bool allowed: card.isAllowed(row.domain)

                objectName: "recentRow-" + row.domain
                width: ListView.view.width
                spacing: 10

                Rectangle {
                    implicitWidth: 6
                    implicitHeight: 6
                    radius: 3
                    color: Theme.coral
                    opacity: 0.85
                }
                ColumnLayout {
                    spacing: 1
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.topMargin: 3
                    Layout.bottomMargin: 3

                    Text {
                        objectName: "recentDomain"
                        text: line.row.domain
                        textFormat: Text.PlainText
                        color: "white"
                        font.family: Tokens.font.mono
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        maximumLineCount: 1
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                    Text {
                        objectName: "recentDetail"
                        text: line.row.qtype + " • " + ActivityFormat.relativeTime(line.row.time, card.model.now)
                        textFormat: Text.PlainText
                        color: Qt.rgba(1, 1, 1, 0.48)
                        font.family: Tokens.font.family
                        font.pixelSize: card.detailSize
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                Item { implicitWidth: 8 }
                Rectangle {
                    visible: line.allowed
                    implicitWidth: allowedText.implicitWidth + 16
                    implicitHeight: allowedText.implicitHeight + 8
                    radius: height / 2
                    color: Qt.rgba(card.theme.accent.r, card.theme.accent.g, card.theme.accent.b, 0.14)

                    Text {
                        id: allowedText
                        objectName: "recentAllowed"
                        anchors.centerIn: parent
                        text: qsTr("Allowed")
                        color: card.theme.accent
                        font.family: Tokens.font.family
                        font.pixelSize: card.detailSize
                        font.weight: Tokens.font.semibold
                    }
                }
                ModernSecondaryButtonStyle {
                    objectName: "recentAllow"
                    visible: !line.allowed
                    size: ModernButtonSize.Small
                    text: qsTr("Allow")
                    tint: card.theme.accent
                    onClicked: card.model.addRule(line.row.domain, "allow")
                }
            }
        }
    }
}
