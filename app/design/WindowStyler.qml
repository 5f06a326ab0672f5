import QtQuick
import Wardlet.Design
import QtQuick.Window

// Makes a frameless window movable by its background and resizable at its
// edges and corners. Put it at the bottom of the window's content: controls
// above it keep their clicks.
Item {
    id: styler

    readonly property real margin: Tokens.chrome.resizeMargin

    anchors.fill: parent

    DragHandler {
        target: null
        onActiveChanged: if (active && styler.Window.window) styler.Window.window.startSystemMove()
    }

    component Edge: MouseArea {
        required property int edges
        cursorShape: (edges === (Qt.TopEdge | Qt.LeftEdge) || edges === (Qt.BottomEdge | Qt.RightEdge)) ? Qt.SizeFDiagCursor
                   : (edges === (Qt.TopEdge | Qt.RightEdge) || edges === (Qt.BottomEdge | Qt.LeftEdge)) ? Qt.SizeBDiagCursor
                   : (edges & (Qt.LeftEdge | Qt.RightEdge)) ? Qt.SizeHorCursor : Qt.SizeVerCursor
        onPressed: if (styler.Window.window) styler.Window.window.startSystemResize(edges)
    }

    Edge { edges: Qt.LeftEdge; width: styler.margin; anchors { left: parent.left; top: parent.top; bottom: parent.bottom } }
    Edge { edges: Qt.RightEdge; width: styler.margin; anchors { right: parent.right; top: parent.top; bottom: parent.bottom } }
    Edge { edges: Qt.TopEdge; height: styler.margin; anchors { left: parent.left; right: parent.right; top: parent.top } }
    Edge { edges: Qt.BottomEdge; height: styler.margin; anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
    Edge { edges: Qt.TopEdge | Qt.LeftEdge; width: 2 * styler.margin; height: width; anchors { left: parent.left; top: parent.top } }
    Edge { edges: Qt.TopEdge | Qt.RightEdge; width: 2 * styler.margin; height: width; anchors { right: parent.right; top: parent.top } }
    Edge { edges: Qt.BottomEdge | Qt.LeftEdge; width: 2 * styler.margin; height: width; anchors { left: parent.left; bottom: parent.bottom } }
    Edge { edges: Qt.BottomEdge | Qt.RightEdge; width: 2 * styler.margin; height: width; anchors { right: parent.right; bottom: parent.bottom } }
}
