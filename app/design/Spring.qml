import QtQuick

// A spring as one easing: no overshoot at damping 1, a small one below it;
// the duration is about the response. Instant under reduced motion.
QtObject {
    required property real response  // seconds
    required property real damping   // fraction of critical damping

    readonly property int duration: Tokens.reduceMotion ? 0 : Math.round(response * 1000)
    readonly property int easingType: damping >= 1 ? Easing.OutCubic : Easing.OutBack
    readonly property real overshoot: damping >= 1 ? 0 : (1 - damping) * Tokens.motion.overshootPerUndamping
}
