import QtQuick
import Wardlet.Design
import QtQuick.Templates as T

// What the app's button styles share: the size's font and paddings, the label,
// hover and press (shrinking about the centre, with the press spring), the
// disabled opacity, Return and Enter as well as Space, and a focus ring.
T.Button {
    id: control

    property int size: ModernButtonSize.Regular
    property color labelColor: "white"
    property real pressedScale: Tokens.pressedScale
    property real hoverScale: 1
    property real disabledOpacity: Tokens.disabledOpacity
    property real focusRadius: height / 2
    property QtObject pressSpring: Tokens.motion.press
    property QtObject hoverFade: Tokens.motion.hover
    property bool pressAnimates: true

    readonly property var metrics: Tokens.buttonSizes[size]
    // Hover as the looks see it: a disabled button does not react.
    readonly property bool lit: hovered && enabled
    // The scale animates with the spring when the press changed last, with
    // the hover curve when the hover did.
    property bool pressChangedLast: true

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: metrics.horizontalPadding
    rightPadding: metrics.horizontalPadding
    topPadding: metrics.verticalPadding
    bottomPadding: metrics.verticalPadding
    spacing: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    scale: !enabled ? 1 : pressed ? pressedScale : lit ? hoverScale : 1
    opacity: enabled ? 1 : disabledOpacity

    onPressedChanged: pressChangedLast = true
    onHoveredChanged: pressChangedLast = false

    Behavior on scale {
        enabled: control.pressAnimates || !control.pressChangedLast
        NumberAnimation {
            duration: control.pressChangedLast ? control.pressSpring.duration : control.hoverFade.duration
            easing.type: control.pressChangedLast ? control.pressSpring.easingType : control.hoverFade.easingType
            easing.overshoot: control.pressSpring.overshoot
        }
    }

    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    contentItem: ButtonLabel {
        text: control.text
        iconName: control.icon.name
        spacing: control.spacing
        fontSize: control.metrics.fontSize
        color: control.labelColor
    }

    FocusRing {
        visible: control.visualFocus
        targetRadius: control.focusRadius
    }
}
