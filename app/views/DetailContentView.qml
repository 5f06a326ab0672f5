pragma ComponentBehavior: Bound
import QtQuick
import Wardlet.Design
import Wardlet.Model

// The main window's page switch: the page of the selected section, made anew
// on every change (nothing typed or chosen on a page outlives it). The pages
// cross-fade with the sidebar's spring when the sidebar made the change, and
// switch at once when a page's button did.
Item {
    id: detail

    required property AppModel model
    property WardletTheme theme: Appearance.theme
    // Set by the sidebar's rows just before they change the section.
    property bool animateNextChange: false

    // The page now shown.
    property Item page: null
    property Item leaving: null

    // One page per section, in NavigationSection's order.
    readonly property list<Component> pages: [
        Component { ProtectionView { model: detail.model; theme: detail.theme } },
        Component { DashboardView { model: detail.model; theme: detail.theme } },
        Component { RulesView { model: detail.model; theme: detail.theme } },
        Component { ServersView { model: detail.model; theme: detail.theme } },
        // Takes the stored theme itself until it has a theme input.
        Component { SettingsView { model: detail.model } }
    ]
    readonly property var pageNames: ["protection", "dashboard", "rules", "servers", "settings"]

    function show() {
        const animated = animateNextChange && Tokens.motion.rowSelect.duration > 0
        animateNextChange = false
        if (fade.running) fade.complete()
        if (leaving) {
            leaving.destroy()
            leaving = null
        }
        const section = model.selectedSection
        const made = pages[section].createObject(detail, {
            objectName: "page-" + pageNames[section],
            opacity: animated ? 0 : 1
        })
        made.anchors.fill = detail
        leaving = page
        page = made
        if (animated) {
            fade.start()
        } else if (leaving) {
            leaving.destroy()
            leaving = null
        }
    }

    Component.onCompleted: show()

    Connections {
        target: detail.model
        function onSelectedSectionChanged() { detail.show() }
    }

    ParallelAnimation {
        id: fade
        NumberAnimation {
            target: detail.page
            property: "opacity"
            to: 1
            duration: Tokens.motion.rowSelect.duration
            easing.type: Tokens.motion.rowSelect.easingType
        }
        NumberAnimation {
            target: detail.leaving
            property: "opacity"
            to: 0
            duration: Tokens.motion.rowSelect.duration
            easing.type: Tokens.motion.rowSelect.easingType
        }
        onFinished: {
            if (detail.leaving) detail.leaving.destroy()
            detail.leaving = null
        }
    }
}
