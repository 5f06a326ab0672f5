import QtQuick
import Wardlet.Design
import QtQuick.Templates as T
import QtQuick.Window

// Our own close, minimise and maximise buttons for the frameless main window
// (the sidebar's top band); their symbols show while the pointer is over them.
Row {
    id: controls

    readonly property var window: Window.window
    readonly property bool hovered: closeButton.hovered || minimiseButton.hovered || maximiseButton.hovered

    spacing: Tokens.chrome.controlSpacing

    component WindowButton: T.AbstractButton {
        id: button
        required property color tint
        required property string symbol
        implicitWidth: Tokens.chrome.controlSize
        implicitHeight: Tokens.chrome.controlSize
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        Accessible.name: text
        background: Rectangle {
            radius: width / 2
            color: button.tint
            opacity: controls.hovered ? Tokens.chrome.controlHoverOpacity : Tokens.chrome.controlOpacity
        }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                visible: controls.hovered
                name: button.symbol
                size: Tokens.chrome.controlSize - 2 * Tokens.chrome.symbolInset
                color: Qt.rgba(0, 0, 0, Tokens.chrome.symbolOpacity)
            }
        }
        Keys.onReturnPressed: button.clicked()
        Keys.onEnterPressed: button.clicked()
        FocusRing { visible: button.visualFocus; targetRadius: width / 2 }
    }

    WindowButton {
        id: closeButton
        text: qsTr("Close")
        tint: Tokens.chrome.close
        symbol: "xmark"
        onClicked: if (controls.window) controls.window.close()
    }
    WindowButton {
        id: minimiseButton
        text: qsTr("Minimise")
        tint: Tokens.chrome.minimise
        symbol: "minus"
        onClicked: if (controls.window) controls.window.showMinimized()
    }
    WindowButton {
        id: maximiseButton
        text: qsTr("Maximise")
        tint: Tokens.chrome.maximise
        symbol: "plus"
        onClicked: if (controls.window)
                       controls.window.visibility === Window.Maximized ? controls.window.showNormal() : controls.window.showMaximized()
    }
}
