pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Wardlet.Design

// The kind of the next rule as two segments, Block ("deny") then Allow
// ("allow"), 136 points wide; the arrow keys move the choice. It shows
// `value` and reports the user's choice in `activated`.
Item {
    id: picker

    property string value: "deny"

    signal activated(string value)

    readonly property var choices: [
        { value: "deny", title: qsTr("Block"), name: "ruleKindBlock" },
        { value: "allow", title: qsTr("Allow"), name: "ruleKindAllow" }
    ]

    implicitWidth: 136
    implicitHeight: 34
    activeFocusOnTab: true
    Accessible.role: Accessible.PageTabList

    function choose(value) {
        if (value === picker.value) return
        picker.activated(value)
    }

    Keys.onLeftPressed: choose("deny")
    Keys.onRightPressed: choose("allow")

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        radius: Tokens.field.radius
        color: Qt.rgba(0, 0, 0, Tokens.field.fill)
        border.width: Tokens.field.rimWidth
        border.color: Qt.rgba(1, 1, 1, Tokens.field.rim)
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 3
        spacing: 2

        Repeater {
            model: picker.choices

            T.AbstractButton {
                id: segment

                required property var modelData
                readonly property bool selected: picker.value === modelData.value

                objectName: modelData.name
                text: modelData.title
                checkable: false
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                Layout.fillWidth: true
                Layout.fillHeight: true
                Accessible.role: Accessible.RadioButton
                Accessible.checked: selected
                Accessible.name: text

                background: Rectangle {
                    radius: Tokens.field.radius - 3
                    color: Qt.rgba(1, 1, 1, segment.selected ? 0.18 : segment.hovered ? 0.06 : 0)
                    Behavior on color { ColorAnimation { duration: Tokens.motion.pill.duration; easing.type: Tokens.motion.pill.easingType } }
                }

                contentItem: Text {
                    text: segment.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: Qt.rgba(1, 1, 1, segment.selected ? 1 : Tokens.pill.text)
                    font.family: Tokens.font.family
                    font.pixelSize: Tokens.field.fontSize
                    font.weight: Tokens.font.semibold
                }

                onClicked: picker.choose(modelData.value)
            }
        }
    }

    FocusRing {
        visible: picker.activeFocus
        targetRadius: Tokens.field.radius
    }
}
