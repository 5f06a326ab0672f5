pragma Singleton
import QtQuick
import Wardlet.Design

// Every size, opacity, radius, padding and timing of the design, named once.
// Sizes are points, drawn as pixels (font.pixelSize, never pointSize);
// opacities apply to white unless a colour is named.
QtObject {
    component TextStyle: QtObject {
        required property real size
        property int weight: Font.Normal
    }
    component Glow: QtObject {
        required property real opacity
        required property real radius
    }
    component Drift: QtObject {
        required property real diameter
        required property real opacity
        required property real blur
        required property real xAmplitude
        required property real xDivisor  // x = amplitude × sin(t / divisor) for A, cos for B
        required property real yAmplitude
        required property real yDivisor
        required property real yShift
    }
    // A spring as one easing: no overshoot at damping 1, a small one below it;
    // the duration is about the response. Instant under reduced motion.
    component Spring: QtObject {
        required property real response  // seconds
        required property real damping   // fraction of critical damping
        // OutBack overshoot per unit of damping below critical, chosen by eye.
        readonly property real overshootPerUndamping: 3.4
        readonly property int duration: Appearance.reduceMotion ? 0 : Math.round(response * 1000)
        readonly property int easingType: damping >= 1 ? Easing.OutCubic : Easing.OutBack
        readonly property real overshoot: damping >= 1 ? 0 : (1 - damping) * overshootPerUndamping
    }
    // A timed curve (ease-out unless told); instant under reduced motion.
    component Fade: QtObject {
        required property real seconds
        property int easingType: Easing.OutQuad
        readonly property int duration: Appearance.reduceMotion ? 0 : Math.round(seconds * 1000)
    }
    component ButtonMetrics: QtObject {
        required property real fontSize
        required property real horizontalPadding
        required property real verticalPadding
        required property real cornerRadius  // tonal style only
    }

    readonly property bool reduceMotion: Appearance.reduceMotion

    readonly property QtObject font: QtObject {
        readonly property string family: "Inter"
        readonly property string rounded: "Quicksand"  // the "rounded design"
        readonly property string mono: "DejaVu Sans Mono"
        readonly property int semibold: Font.DemiBold
    }

    // The named text styles at the platform's sizes.
    readonly property QtObject textStyle: QtObject {
        readonly property TextStyle title2: TextStyle { size: 17 }
        readonly property TextStyle headline: TextStyle { size: 13; weight: Font.Bold }
        readonly property TextStyle callout: TextStyle { size: 12 }
        readonly property TextStyle caption: TextStyle { size: 10 }
        readonly property TextStyle caption2: TextStyle { size: 10; weight: Font.Medium }
    }

    // Named colours: ours, the text ones at least 4.5:1 on aurora's background.
    readonly property QtObject color: QtObject {
        readonly property color green: "#4ADE80"
        readonly property color orange: "#FB923C"
        readonly property color red: "#F87171"
        readonly property color blue: "#60A5FA"
        readonly property color purple: "#C084FC"
        readonly property color indigo: "#818CF8"
        readonly property color gray: "#9CA3AF"
        readonly property color secondaryLabel: Qt.rgba(1, 1, 1, 0.72)
        readonly property color tertiaryLabel: Qt.rgba(1, 1, 1, 0.5)
        readonly property color selection: Qt.rgba(1, 1, 1, 0.24)
        readonly property color popupFill: "#1A2147"
    }

    readonly property QtObject motion: QtObject {
        readonly property Spring press: Spring { response: 0.25; damping: 0.7 }
        readonly property Spring toggle: Spring { response: 0.25; damping: 0.8 }
        readonly property Spring tonalPress: Spring { response: 0.22; damping: 0.7 }
        readonly property Spring iconPress: Spring { response: 0.2; damping: 0.65 }
        readonly property Spring rowHover: Spring { response: 0.2; damping: 1 }
        readonly property Spring rowSelect: Spring { response: 0.25; damping: 1 }
        readonly property Fade hover: Fade { seconds: 0.15 }
        readonly property Fade hoverInOut: Fade { seconds: 0.15; easingType: Easing.InOutQuad }
        readonly property Fade pill: Fade { seconds: 0.12 }
        readonly property Fade checkbox: Fade { seconds: 0.12 }
        readonly property Fade tile: Fade { seconds: 0.14 }
        readonly property Fade focus: Fade { seconds: 0.15 }
        readonly property Fade breathe: Fade { seconds: 1; easingType: Easing.InOutQuad }
    }

    readonly property real defaultSpacing: 8
    readonly property QtObject focusRing: QtObject {
        readonly property real width: 2
        readonly property real gap: 2
        readonly property real opacity: 0.75
    }
    readonly property real disabledOpacity: 0.45
    readonly property real pressedScale: 0.96

    readonly property QtObject backdrop: QtObject {
        readonly property int framesPerSecond: 24
        // A blurred circle's falloff: Gaussian with sigma = blur × this.
        readonly property real sigmaPerBlur: 0.5
        readonly property Drift glowA: Drift {
            diameter: 440; opacity: 0.28; blur: 110
            xAmplitude: 160; xDivisor: 6; yAmplitude: 200; yDivisor: 7; yShift: -120
        }
        readonly property Drift glowB: Drift {
            diameter: 400; opacity: 0.24; blur: 110
            xAmplitude: 180; xDivisor: 8; yAmplitude: 220; yDivisor: 5; yShift: 160
        }
    }

    readonly property QtObject chrome: QtObject {
        readonly property real windowWidth: 1120
        readonly property real windowHeight: 740
        readonly property real resizeMargin: 6
        readonly property real controlSize: 12
        readonly property real controlSpacing: 8
        readonly property real controlInset: 18
        readonly property real controlOpacity: 0.22
        readonly property real controlHoverOpacity: 0.85
        readonly property real symbolInset: 2
        readonly property real symbolOpacity: 0.6  // black
        readonly property color close: "#FF5F57"
        readonly property color minimise: "#FEBC2E"
        readonly property color maximise: "#28C840"
    }

    // Pop-ups of our own (tooltip, menu of a pick list, dialog): dark glass.
    readonly property QtObject popup: QtObject {
        readonly property real radius: 8
        readonly property real horizontalPadding: 9
        readonly property real verticalPadding: 6
        readonly property real offset: 6
        readonly property int toolTipDelay: 500
        readonly property real dialogRadius: 16
        readonly property real dialogPadding: 20
        readonly property real dimming: 0.45  // black behind a modal dialog
        readonly property real busySize: 20
        readonly property real busyWidth: 2
        readonly property int busyTurn: 1000  // ms a turn
        readonly property real menuMaximumHeight: 320
    }

    readonly property QtObject glass: QtObject {
        readonly property real fill: 0.07
        readonly property real rim: 0.1
        readonly property real rimWidth: 1
        readonly property real strokeWidth: 1.5
        readonly property real clipBorderWidth: 1
    }

    readonly property QtObject card: QtObject {
        readonly property real spacing: 14
        readonly property real headerSpacing: 10
        readonly property real symbolSize: 14
        readonly property real badgeSize: 28
        readonly property real badgeOpacity: 0.15
        readonly property real badgeRadius: 8
        readonly property real titleSize: 15
        readonly property real padding: 18
        readonly property real radius: 16
    }

    readonly property QtObject shinyEdge: QtObject {
        readonly property real glowWidth: 8
        readonly property real glowBlur: 6
        readonly property var glowStops: [[0, 0], [0.25, 0.05], [0.5, 0.16], [0.75, 0.05], [1, 0]]
        readonly property real hairlineWidth: 1
        readonly property var hairlineStops: [[0, 0], [0.2, 0.04], [0.5, 0.2], [0.8, 0.04], [1, 0]]
    }

    readonly property QtObject scroller: QtObject {
        readonly property real width: 10
        readonly property real knobWidth: 4.5
        readonly property real knobHoverWidth: 6
        readonly property real knobMinimumLength: 18
        readonly property real knobLengthInset: 6
        readonly property real knobEdgeInset: 2
        readonly property real knobStartInset: 3
        readonly property real hiddenBelowLength: 4
        readonly property real hiddenBelowWidth: 2
        readonly property real tintFraction: 0.25
        readonly property real fill: 0.28
        readonly property real fillHover: 0.52
        readonly property real outline: 0.16
        readonly property real outlineHover: 0.3
        readonly property real outlineWidth: 0.5
        readonly property real contentTop: 4
        readonly property real contentBottom: 20
    }

    readonly property QtObject dot: QtObject {
        readonly property real size: 7
        readonly property real inactive: 0.35
        readonly property real glowRadius: 4
        readonly property real glowOpacity: 0.8
        readonly property real dimOpacity: 0.35
    }

    readonly property list<ButtonMetrics> buttonSizes: [
        ButtonMetrics { fontSize: 12; horizontalPadding: 13; verticalPadding: 6; cornerRadius: 9 },
        ButtonMetrics { fontSize: 13; horizontalPadding: 16; verticalPadding: 8; cornerRadius: 11 },
        ButtonMetrics { fontSize: 15; horizontalPadding: 22; verticalPadding: 11; cornerRadius: 13 }
    ]

    readonly property QtObject button: QtObject {
        readonly property real rimWidth: 1
    }

    readonly property QtObject primary: QtObject {
        readonly property real fill: 0.92
        readonly property real fillHover: 1
        readonly property real fillEnd: 0.72
        readonly property real rim: 0.26
        readonly property Glow glow: Glow { opacity: 0.28; radius: 7 }
        readonly property Glow glowHover: Glow { opacity: 0.5; radius: 12 }
        readonly property real glowOffsetY: 3
    }

    readonly property QtObject secondary: QtObject {
        readonly property real fill: 0.1
        readonly property real fillHover: 0.16
        readonly property real rim: 0.12
        readonly property real rimHover: 0.22
        readonly property real whiteLabel: 0.9
    }

    readonly property QtObject pill: QtObject {
        readonly property real text: 0.65
        readonly property real textHover: 0.92
        readonly property real fill: 0.07
        readonly property real fillHover: 0.12
        readonly property real rim: 0.1
        readonly property real selectedFill: 0.28
        readonly property real selectedRim: 0.8
    }

    readonly property QtObject tonal: QtObject {
        readonly property real fill: 0.1
        readonly property real fillHover: 0.18
        readonly property real fillPressed: 0.24
        readonly property real outline: 0.16
        readonly property real outlineHover: 0.28
        readonly property real outlinePressed: 0.4
        readonly property real outlineWidth: 1
        readonly property real pressedScale: 0.97
        readonly property real hoverScale: 1.01
    }

    readonly property QtObject iconButton: QtObject {
        readonly property real glyphPerSize: 0.46
        readonly property real fill: 0.04
        readonly property real fillHover: 0.12
        readonly property real fillPressed: 0.22
        readonly property real outline: 0.08
        readonly property real outlineHover: 0.3
        readonly property real outlineWidth: 0.75
        readonly property real pressedScale: 0.88
        readonly property real hoverScale: 1.05
        readonly property real disabledOpacity: 0.35
    }

    readonly property QtObject field: QtObject {
        readonly property real spacing: 8
        readonly property real symbolSize: 13
        readonly property real symbolWidth: 16
        readonly property real symbolRest: 0.45
        readonly property real fontSize: 13
        readonly property real horizontalPadding: 12
        readonly property real verticalPadding: 9
        readonly property real radius: 10
        readonly property real fill: 0.22  // black
        readonly property real rim: 0.12
        readonly property real rimWidth: 1
        readonly property real focusRim: 0.85  // accent
        readonly property real focusRimWidth: 1.5
        readonly property Glow focusGlow: Glow { opacity: 0.25; radius: 7 }
        readonly property real clear: 0.45
    }

    readonly property QtObject toggle: QtObject {
        readonly property real width: 44
        readonly property real height: 26
        readonly property real onEnd: 0.72  // colour
        readonly property real offStart: 0.16
        readonly property real offEnd: 0.08
        readonly property real rim: 0.18
        readonly property real rimWidth: 1
        readonly property Glow glow: Glow { opacity: 0.45; radius: 6 }
        readonly property real knobInset: 3
        readonly property real knobShadow: 0.3  // black
        readonly property real knobShadowRadius: 2
        readonly property real knobShadowY: 1
        readonly property real labelSpacing: 12
    }

    readonly property QtObject checkbox: QtObject {
        readonly property real size: 20
        readonly property real radius: 6
        readonly property real offFill: 0.08
        readonly property real offRim: 0.25
        readonly property real rimWidth: 1
        readonly property real markSize: 11
        readonly property Glow glow: Glow { opacity: 0.4; radius: 5 }
        readonly property real spacing: 10
    }

    readonly property QtObject badge: QtObject {
        readonly property real spacing: 6
        readonly property real dotSize: 6
        readonly property Glow dotGlow: Glow { opacity: 0.8; radius: 3 }
        readonly property real fontSize: 10
        readonly property real tracking: 0.6
        readonly property real horizontalPadding: 10
        readonly property real verticalPadding: 4
        readonly property real fill: 0.16
        readonly property real rim: 0.35
        readonly property real rimWidth: 1
    }

    readonly property QtObject row: QtObject {
        readonly property real spacing: 12
        readonly property real symbolSize: 14
        readonly property real symbolWidth: 22
        readonly property real titleSize: 14
        readonly property real minimumGap: 4
        readonly property real countSize: 10.5
        readonly property real countText: 0.6
        readonly property real countHorizontalPadding: 7
        // How far a count's side padding and a title's letter spacing give
        // way before a title that does not fit elides.
        readonly property real countPaddingFloor: 3
        readonly property real titleTrackingFloor: -0.65
        readonly property real countVerticalPadding: 2
        readonly property real countFill: 0.1
        readonly property real countFillSelected: 0.18
        readonly property real horizontalPadding: 12
        readonly property real verticalPadding: 10
        readonly property real radius: 12
        readonly property real selectedFill: 0.13
        readonly property real hoverFill: 0.06
        readonly property real text: 0.6
        readonly property real textHover: 0.85
    }

    readonly property QtObject tile: QtObject {
        readonly property real spacing: 10
        readonly property real swatchHeight: 76
        readonly property real swatchRadius: 8
        readonly property real glowDiameter: 64
        readonly property real glowOpacity: 0.55
        readonly property real glowBlur: 18
        readonly property point glowAOffset: Qt.point(-28, -8)
        readonly property point glowBOffset: Qt.point(28, 10)
        readonly property real symbolSize: 26
        readonly property real nameSize: 13
        readonly property real minimumGap: 4
        readonly property real checkSize: 14
        readonly property real checkStartScale: 0.00001
        readonly property real padding: 10
        readonly property real hoverFill: 0.05
        readonly property real radius: 12
    }
}
