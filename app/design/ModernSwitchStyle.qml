import QtQuick
import Wardlet.Design
import QtQuick.Layouts
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects as GE
import "geometry.js" as Geometry

// A labelled on/off switch: the label, a gap of at least 12, and a 44 × 26
// capsule at the trailing end. Only the capsule takes clicks. An empty text
// hides the label and its gap; `accessibleName` then names the switch.
Item {
    id: row

    property string text
    property alias checked: knobSwitch.checked
    property color color: Appearance.theme.accent
    property string accessibleName: text

    signal toggled()

    implicitWidth: (text === "" ? 0 : label.implicitWidth + Tokens.toggle.labelSpacing) + Tokens.toggle.width
    implicitHeight: Math.max(label.implicitHeight, Tokens.toggle.height)
    opacity: enabled ? 1 : Tokens.disabledOpacity

    Text {
        id: label
        objectName: "label"
        visible: row.text !== ""
        anchors.left: parent.left
        anchors.right: knobSwitch.left
        anchors.rightMargin: Tokens.toggle.labelSpacing
        anchors.verticalCenter: parent.verticalCenter
        text: row.text
        color: "white"
        font.family: Tokens.font.family
        font.pixelSize: Tokens.field.fontSize
        elide: Text.ElideRight
    }

    T.Switch {
        id: knobSwitch
        objectName: "switch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: Tokens.toggle.width
        implicitHeight: Tokens.toggle.height
        padding: 0
        focusPolicy: Qt.StrongFocus
        Accessible.name: row.accessibleName
        onToggled: row.toggled()
        Keys.onReturnPressed: { toggle(); toggled() }
        Keys.onEnterPressed: { toggle(); toggled() }

        indicator: Item {
            id: track
            width: Tokens.toggle.width
            height: Tokens.toggle.height
            readonly property real on: knobSwitch.checked ? 1 : 0
            property real onShown: on
            Behavior on onShown {
                NumberAnimation {
                    duration: Tokens.motion.toggle.duration
                    easing.type: Tokens.motion.toggle.easingType
                    easing.overshoot: Tokens.motion.toggle.overshoot
                }
            }

            GE.RectangularGlow {
                objectName: "glow"
                anchors.fill: parent
                glowRadius: Tokens.toggle.glow.radius
                cornerRadius: height / 2 + glowRadius
                color: Geometry.withAlpha(row.color, Tokens.toggle.glow.opacity)
                opacity: Math.max(0, Math.min(1, track.onShown))
            }
            Rectangle {
                objectName: "offTrack"
                anchors.fill: parent
                radius: height / 2
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(1, 1, 1, Tokens.toggle.offStart) }
                    GradientStop { position: 1; color: Qt.rgba(1, 1, 1, Tokens.toggle.offEnd) }
                }
                opacity: 1 - Math.max(0, Math.min(1, track.onShown))
            }
            Rectangle {
                objectName: "onTrack"
                anchors.fill: parent
                radius: height / 2
                gradient: Gradient {
                    GradientStop { position: 0; color: row.color }
                    GradientStop { position: 1; color: Geometry.withAlpha(row.color, Tokens.toggle.onEnd) }
                }
                opacity: Math.max(0, Math.min(1, track.onShown))
            }
            Rectangle {
                objectName: "rim"
                anchors.fill: parent
                radius: height / 2
                color: "transparent"
                border.width: Tokens.toggle.rimWidth
                border.color: Qt.rgba(1, 1, 1, Tokens.toggle.rim)
            }

            GE.RectangularGlow {
                anchors.fill: knob
                anchors.topMargin: Tokens.toggle.knobShadowY
                anchors.bottomMargin: -Tokens.toggle.knobShadowY
                glowRadius: Tokens.toggle.knobShadowRadius
                cornerRadius: knob.radius + glowRadius
                color: Qt.rgba(0, 0, 0, Tokens.toggle.knobShadow)
            }
            Rectangle {
                id: knob
                objectName: "knob"
                readonly property real travel: track.width - width - 2 * Tokens.toggle.knobInset
                width: track.height - 2 * Tokens.toggle.knobInset
                height: width
                radius: width / 2
                x: Tokens.toggle.knobInset + travel * track.onShown
                y: Tokens.toggle.knobInset
                color: "white"
            }
        }

        FocusRing {
            visible: knobSwitch.visualFocus
            targetRadius: height / 2
        }
    }
}
