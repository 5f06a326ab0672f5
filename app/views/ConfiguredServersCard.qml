pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// The saved servers in their saved order: the selected one marked ACTIVE,
// the others with Select, and each with a forget button. The only saved
// server cannot be forgotten while it is selected.
ModernCard {
    id: card

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    readonly property var known: model.known
    readonly property string lastID: known.length > 0 ? known[known.length - 1].id : ""

    title: qsTr("Configured Server List")
    systemImage: "list.bullet.rectangle"
    badgeColor: Theme.blue

    ColumnLayout {
        width: parent.width
        spacing: 8

        Text {
            objectName: "noSavedServers"
            visible: card.known.length === 0
            text: qsTr("No configured servers yet.")
            color: Tokens.color.secondaryLabel
            font.family: Tokens.font.family
            font.pixelSize: Tokens.textStyle.caption.size
        }

        Repeater {
            model: card.known

            ColumnLayout {
                id: saved

                required property var modelData
                readonly property bool selected: card.model.selectedID === modelData.id

                objectName: "saved-" + modelData.id
                spacing: 8
                Layout.fillWidth: true

                RowLayout {
                    spacing: Tokens.defaultSpacing
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4

                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true

                        RowLayout {
                            spacing: 6
                            Layout.fillWidth: true

                            Text {
                                objectName: "savedName"
                                text: saved.modelData.name
                                textFormat: Text.PlainText
                                color: "white"
                                font.family: Tokens.font.family
                                font.pixelSize: 13
                                font.weight: Tokens.font.semibold
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                                Layout.maximumWidth: implicitWidth
                            }
                            StatusBadge {
                                objectName: "activeBadge"
                                visible: saved.selected
                                text: qsTr("ACTIVE")
                                color: Theme.teal
                            }
                        }

                        Text {
                            objectName: "savedApi"
                            text: saved.modelData.api
                            textFormat: Text.PlainText
                            color: Tokens.color.secondaryLabel
                            font.family: Tokens.font.mono
                            font.pixelSize: 11
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }

                    ModernSecondaryButtonStyle {
                        objectName: "selectButton"
                        visible: !saved.selected
                        text: qsTr("Select")
                        tint: Theme.teal
                        size: ModernButtonSize.Small
                        onClicked: card.model.select(saved.modelData.id)
                    }

                    ModernIconButtonStyle {
                        objectName: "forgetButton"
                        icon.name: "trash"
                        color: Tokens.color.secondaryLabel
                        hoverTint: Theme.coral
                        diameter: 26
                        toolTip: qsTr("Forget Server")
                        enabled: !(saved.selected && card.known.length === 1)
                        onClicked: card.model.forget(saved.modelData.id)
                    }
                }

                Rectangle {
                    objectName: "savedSeparator"
                    visible: saved.modelData.id !== card.lastID
                    color: Qt.rgba(1, 1, 1, 0.08)
                    implicitHeight: 1
                    Layout.fillWidth: true
                }
            }
        }
    }
}
