import QtQuick

// A timed curve (ease-out or ease-in-out); instant under reduced motion.
QtObject {
    required property real seconds
    property int easingType: Easing.OutQuad

    readonly property int duration: Tokens.reduceMotion ? 0 : Math.round(seconds * 1000)
}
