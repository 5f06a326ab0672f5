import QtQuick
import Wardlet.Design
import QtQuick.Layouts
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects as GE
import "geometry.js" as Geometry

// A one-line entry on a dark translucent field: an optional leading symbol,
// the text (hidden when `isSecure`), a clear button on plain fields with
// text, and an accent rim and glow while focused.
Item {
    id: field

    property string title
    property alias text: entry.text
    property string systemImage
    property bool isSecure: false
    // What assistive technology calls the field: its label where it has one.
    property string accessibleName: title
    property WardletTheme theme: Appearance.theme

    readonly property bool focused: entry.activeFocus
    readonly property bool showsClear: !isSecure && entry.text !== ""
    readonly property color accent: theme.accent

    signal accepted()
    // The user changed the text (a binding's change is not an edit).
    signal textEdited()

    implicitWidth: 220
    implicitHeight: row.implicitHeight + 2 * Tokens.field.verticalPadding
    activeFocusOnTab: false

    GE.RectangularGlow {
        objectName: "glow"
        anchors.fill: parent
        glowRadius: Tokens.field.focusGlow.radius
        cornerRadius: Tokens.field.radius + glowRadius
        color: field.focused ? Geometry.withAlpha(field.accent, Tokens.field.focusGlow.opacity) : "transparent"
        Behavior on color { ColorAnimation { duration: Tokens.motion.focus.duration; easing.type: Tokens.motion.focus.easingType } }
    }

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: Tokens.field.radius
        color: Qt.rgba(0, 0, 0, Tokens.field.fill)
        border.width: field.focused ? Tokens.field.focusRimWidth : Tokens.field.rimWidth
        border.color: field.focused ? Geometry.withAlpha(field.accent, Tokens.field.focusRim) : Qt.rgba(1, 1, 1, Tokens.field.rim)
        Behavior on border.color { ColorAnimation { duration: Tokens.motion.focus.duration; easing.type: Tokens.motion.focus.easingType } }
        Behavior on border.width { NumberAnimation { duration: Tokens.motion.focus.duration; easing.type: Tokens.motion.focus.easingType } }
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Tokens.field.horizontalPadding
        anchors.rightMargin: Tokens.field.horizontalPadding
        spacing: Tokens.field.spacing

        Item {
            objectName: "symbol"
            visible: field.systemImage !== ""
            implicitWidth: Tokens.field.symbolWidth
            implicitHeight: Tokens.field.symbolSize

            Icon {
                anchors.centerIn: parent
                name: field.systemImage
                size: Tokens.field.symbolSize
                color: field.focused ? field.accent : Qt.rgba(1, 1, 1, Tokens.field.symbolRest)
                Behavior on color { ColorAnimation { duration: Tokens.motion.focus.duration; easing.type: Tokens.motion.focus.easingType } }
            }
        }

        T.TextField {
            id: entry
            objectName: "entry"
            Layout.fillWidth: true
            placeholderText: field.title
            placeholderTextColor: Tokens.color.tertiaryLabel
            echoMode: field.isSecure ? TextInput.Password : TextInput.Normal
            color: "white"
            selectionColor: Tokens.color.selection
            selectedTextColor: "white"
            font.family: Tokens.font.family
            font.pixelSize: Tokens.field.fontSize
            padding: 0
            background: null
            verticalAlignment: TextInput.AlignVCenter
            implicitWidth: 40
            implicitHeight: contentHeight
            Accessible.name: field.accessibleName
            onAccepted: field.accepted()
            onTextEdited: field.textEdited()

            // The templates keep the placeholder but do not draw it.
            Text {
                objectName: "placeholder"
                anchors.fill: parent
                visible: entry.length === 0 && entry.preeditText === ""
                text: entry.placeholderText
                color: entry.placeholderTextColor
                font: entry.font
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }

        T.AbstractButton {
            id: clear
            objectName: "clear"
            visible: field.showsClear
            focusPolicy: Qt.NoFocus
            implicitWidth: Tokens.field.symbolSize
            implicitHeight: Tokens.field.symbolSize
            Accessible.name: qsTr("Clear")
            contentItem: Icon {
                name: "xmark.circle.fill"
                size: Tokens.field.symbolSize
                color: Qt.rgba(1, 1, 1, Tokens.field.clear)
            }
            onClicked: entry.clear()
        }
    }

    function forceActiveFocus() { entry.forceActiveFocus() }
}
