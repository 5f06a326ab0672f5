import QtQuick
import Wardlet.Design
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects as GE
import "geometry.js" as Geometry

// A rounded check box before its label; the whole row takes clicks. The box
// sits beside the label's first line.
T.CheckBox {
    id: control

    property color color: Appearance.theme.accent

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(implicitIndicatorHeight, implicitContentHeight)
    padding: 0
    spacing: Tokens.checkbox.spacing
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : Tokens.disabledOpacity

    Keys.onReturnPressed: { toggle(); toggled() }
    Keys.onEnterPressed: { toggle(); toggled() }

    indicator: Item {
        x: control.leftPadding
        y: control.topPadding
        implicitWidth: Tokens.checkbox.size
        implicitHeight: Tokens.checkbox.size

        GE.RectangularGlow {
            objectName: "glow"
            anchors.fill: parent
            glowRadius: Tokens.checkbox.glow.radius
            cornerRadius: Tokens.checkbox.radius + glowRadius
            color: control.checked ? Geometry.withAlpha(control.color, Tokens.checkbox.glow.opacity) : "transparent"
            Behavior on color { ColorAnimation { duration: Tokens.motion.checkbox.duration; easing.type: Tokens.motion.checkbox.easingType } }
        }

        Rectangle {
            objectName: "box"
            anchors.fill: parent
            radius: Tokens.checkbox.radius
            color: control.checked ? control.color : Qt.rgba(1, 1, 1, Tokens.checkbox.offFill)
            border.width: Tokens.checkbox.rimWidth
            border.color: control.checked ? control.color : Qt.rgba(1, 1, 1, Tokens.checkbox.offRim)
            Behavior on color { ColorAnimation { duration: Tokens.motion.checkbox.duration; easing.type: Tokens.motion.checkbox.easingType } }
            Behavior on border.color { ColorAnimation { duration: Tokens.motion.checkbox.duration; easing.type: Tokens.motion.checkbox.easingType } }
        }

        Icon {
            objectName: "mark"
            anchors.centerIn: parent
            name: "checkmark"
            size: Tokens.checkbox.markSize
            color: "white"
            opacity: control.checked ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Tokens.motion.checkbox.duration; easing.type: Tokens.motion.checkbox.easingType } }
        }

        FocusRing {
            visible: control.visualFocus
            targetRadius: Tokens.checkbox.radius
        }
    }

    contentItem: Text {
        objectName: "label"
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        color: "white"
        wrapMode: Text.Wrap
        font.family: Tokens.font.family
        font.pixelSize: Tokens.field.fontSize
        verticalAlignment: Text.AlignTop
    }
}
