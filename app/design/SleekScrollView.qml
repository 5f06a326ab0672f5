import QtQuick
import Wardlet.Design
import QtQuick.Templates as T

// A vertically scrolling page: its content full width between
// `leadingPadding` and `trailingPadding` (where the thin scroller floats),
// 4 above and 20 below.
Flickable {
    id: view

    property color tint: "white"
    property real leadingPadding: 0
    property real trailingPadding: 0
    default property alias content: column.data

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + Tokens.scroller.contentTop + Tokens.scroller.contentBottom
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        x: view.leadingPadding
        y: Tokens.scroller.contentTop
        width: view.width - view.leadingPadding - view.trailingPadding
    }

    T.ScrollBar.vertical: ThinScrollBar { tint: view.tint }
}
