pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wardlet.Design
import Wardlet.Model

// What the Rules page shows when no rule is left to list: that there are
// none yet, or that the search (quoted as typed) matched none.
Item {
    id: empty

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    readonly property bool searching: model.rulesSearch !== ""

    GlassSurface { radius: 16 }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 32)
        spacing: 12

        Icon {
            objectName: "rulesEmptySymbol"
            name: "checklist"
            size: 40
            gradient: empty.theme.primaryColors
            verticalGradient: true
            Layout.alignment: Qt.AlignHCenter
        }

        Text {
            objectName: "rulesEmptyTitle"
            text: empty.searching ? qsTr("No rules match ") + "\"" + empty.model.rulesSearch + "\""
                                  : qsTr("No custom rules configured yet")
            textFormat: Text.PlainText
            color: "white"
            font.family: Tokens.font.family
            font.pixelSize: Tokens.textStyle.headline.size
            font.weight: Tokens.textStyle.headline.weight
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: empty.width - 32
        }

        Text {
            objectName: "rulesEmptyHint"
            visible: !empty.searching
            text: qsTr("Add a domain above to block or allow it on this Mac.")
            color: Qt.rgba(1, 1, 1, 0.5)
            font.family: Tokens.font.family
            font.pixelSize: Tokens.textStyle.callout.size
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: empty.width - 32
        }
    }
}
