pragma Singleton
import QtQuick

// How long the tests wait for a look to settle: past the longest hover,
// press or toggle animation of the design (0.25 s), with room for a frame.
QtObject {
    readonly property int longest: 400
}
