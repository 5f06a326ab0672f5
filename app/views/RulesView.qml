pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// The Rules page: a block or allow rule for one domain, wildcard or /regex/
// on the selected server, scoped to this machine; the search and kind filter
// over the rules the server reports for it; removing this machine's own.
// The page keeps only the text being typed and the kind of the next rule:
// the list follows the model's pull after each action.
Item {
    id: page

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    property string newDomain: ""
    property string newKind: "deny"

    readonly property bool blocks: newKind === "deny"
    readonly property color firstPrimary: theme.primaryColors.length > 0 ? theme.primaryColors[0] : Theme.blue
    // Only blanks and tabs count as empty: the server trims the rest.
    readonly property bool canAdd: newDomain.replace(/^[ \t]+|[ \t]+$/g, "") !== "" && model.link.kind === "ready"
    readonly property var shownRules: model.filteredRules

    // The text goes as typed; the field empties at once, whatever the answer.
    function addRule() {
        if (!canAdd) return
        model.addRule(newDomain, newKind)
        newDomain = ""
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 16
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 14
            spacing: Tokens.defaultSpacing

            PageTitle {
                title: qsTr("Domain Rules")
                subtitle: qsTr("Client-specific whitelist and blacklist rules applied to this Mac.")
                Layout.fillWidth: true
            }

            Row {
                spacing: 8
                Layout.alignment: Qt.AlignVCenter

                StatusBadge {
                    objectName: "blockedBadge"
                    text: page.model.blockRulesCount + qsTr(" Blocked")
                    color: Theme.coral
                }
                StatusBadge {
                    objectName: "allowedBadge"
                    text: page.model.allowRulesCount + qsTr(" Allowed")
                    color: page.theme.accent
                }
            }
        }

        Item {
            objectName: "addCard"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 14
            implicitHeight: cardRows.implicitHeight + 32

            GlassSurface { radius: 16 }

            ColumnLayout {
                id: cardRows
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12

                RowLayout {
                    spacing: 10
                    Layout.fillWidth: true

                    GlassTextField {
                        objectName: "ruleDomainField"
                        theme: page.theme
                        title: qsTr("example.com, *.domain.com or /regex/")
                        systemImage: "globe"
                        text: page.newDomain
                        Layout.fillWidth: true
                        onTextEdited: page.newDomain = text
                        onAccepted: page.addRule()
                    }

                    RuleKindPicker {
                        objectName: "ruleKindPicker"
                        value: page.newKind
                        Layout.preferredWidth: 136
                        Layout.preferredHeight: implicitHeight
                        onActivated: value => page.newKind = value
                    }

                    ModernPrimaryButtonStyle {
                        objectName: "rulesAddButton"
                        text: page.blocks ? qsTr("Block") : qsTr("Allow")
                        icon.name: page.blocks ? "shield.slash.fill" : "checkmark.shield.fill"
                        spacing: 6
                        color: page.blocks ? Theme.coral : page.theme.accent
                        enabled: page.canAdd
                        onClicked: page.addRule()
                    }
                }

                RowLayout {
                    spacing: 12
                    Layout.fillWidth: true

                    GlassTextField {
                        objectName: "rulesSearchField"
                        theme: page.theme
                        title: qsTr("Search domain rules…")
                        systemImage: "magnifyingglass"
                        text: page.model.rulesSearch
                        Layout.fillWidth: true
                        onTextEdited: page.model.rulesSearch = text
                    }

                    Row {
                        spacing: 6

                        ModernPillButtonStyle {
                            objectName: "filterAll"
                            text: qsTr("All (") + page.model.rules.length + ")"
                            selected: page.model.rulesFilterKind === "all"
                            color: page.firstPrimary
                            onClicked: page.model.rulesFilterKind = "all"
                        }
                        ModernPillButtonStyle {
                            objectName: "filterBlock"
                            text: qsTr("Block (") + page.model.blockRulesCount + ")"
                            selected: page.model.rulesFilterKind === "deny"
                            color: Theme.coral
                            onClicked: page.model.rulesFilterKind = "deny"
                        }
                        ModernPillButtonStyle {
                            objectName: "filterAllow"
                            text: qsTr("Allow (") + page.model.allowRulesCount + ")"
                            selected: page.model.rulesFilterKind === "allow"
                            color: page.theme.accent
                            onClicked: page.model.rulesFilterKind = "allow"
                        }
                    }
                }
            }
        }

        RuleListView {
            objectName: "ruleList"
            visible: page.shownRules.length > 0
            model: page.model
            theme: page.theme
            rules: page.shownRules
            Layout.fillWidth: true
            Layout.fillHeight: true
        }

        RulesEmptyState {
            objectName: "rulesEmpty"
            visible: page.shownRules.length === 0
            model: page.model
            theme: page.theme
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 20
            Layout.rightMargin: 14
            Layout.bottomMargin: 16
        }
    }
}
