pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Wardlet.Design
import Wardlet.Model

// The main window's root: the backdrop, a shade behind the sidebar, the
// sidebar and the selected page, all in the stored theme; it names its
// window's minimum size and holds the window's one alert, the pf conflict.
Item {
    id: root

    required property AppModel model
    property WardletTheme theme: Appearance.theme

    // The smallest window the sidebar and the pages' narrow layouts fit.
    readonly property int minimumWidth: 920
    readonly property int minimumHeight: 660
    readonly property int sidebarWidth: 224
    readonly property int shadeWidth: 420

    AnimatedBackground { theme: root.theme }

    // The window has no title bar: its empty areas move it, its edges resize it.
    WindowStyler {}

    Rectangle {
        objectName: "sidebarShade"
        width: root.shadeWidth
        height: parent.height
        enabled: false
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.38) }
            GradientStop { position: 0.45; color: Qt.rgba(0, 0, 0, 0.2) }
            GradientStop { position: 0.8; color: Qt.rgba(0, 0, 0, 0.06) }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0) }
        }
    }

    SidebarView {
        id: sidebar
        objectName: "sidebar"
        model: root.model
        theme: root.theme
        width: root.sidebarWidth
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        onSectionChosen: detail.animateNextChange = true
    }

    DetailContentView {
        id: detail
        objectName: "detail"
        model: root.model
        theme: root.theme
        anchors { left: sidebar.right; right: parent.right; top: parent.top; bottom: parent.bottom }
    }

    // Ours: the frameless window's own close, minimise and maximise buttons,
    // in the band above the sidebar's header.
    WindowControls {
        objectName: "windowControls"
        x: 20
        y: 16
    }

    PfConflictAlert {
        model: root.model
        theme: root.theme
        windowShown: root.Window.window !== null && root.Window.window.visible
    }
}
