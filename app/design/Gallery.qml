import QtQuick
import Wardlet.Design
import QtQuick.Layouts

// Every control of the design over the backdrop, in the stored theme: the
// pictures and the frame-time benchmark draw it.
Item {
    id: gallery

    readonly property WardletTheme theme: Appearance.theme

    width: Tokens.chrome.windowWidth
    height: Tokens.chrome.windowHeight

    AnimatedBackground { theme: gallery.theme }
    WindowStyler {}

    component Caption: Text {
        color: Tokens.color.secondaryLabel
        font.family: Tokens.font.family
        font.pixelSize: Tokens.textStyle.caption.size
        font.weight: Font.DemiBold
    }

    Item {
        id: sidebar
        width: 230
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }

        Rectangle { anchors.fill: parent; color: Qt.rgba(1, 1, 1, 0.03) }
        ShinyEdge { tint: gallery.theme.accent; anchors { right: parent.right; top: parent.top; bottom: parent.bottom } }

        Column {
            anchors { fill: parent; margins: 14 }
            spacing: 4
            WindowControls {}
            Item { width: 1; height: 18 }
            SidebarRow { width: parent.width; title: "Protection"; systemImage: "checkmark.shield.fill"; selected: true }
            SidebarRow { width: parent.width; title: "Dashboard"; systemImage: "chart.bar.xaxis" }
            SidebarRow { width: parent.width; title: "Rules"; systemImage: "list.bullet.rectangle"; badge: 1234 }
            SidebarRow { width: parent.width; title: "Network & Servers"; systemImage: "server.rack"; badge: 0 }
            SidebarRow { width: parent.width; title: "Settings"; systemImage: "gearshape.2"; badge: 3 }
            Item { width: 1; height: 18 }
            Row {
                spacing: 8
                PulsingDot { active: true; color: Theme.teal; anchors.verticalCenter: parent.verticalCenter }
                PulsingDot { active: false; anchors.verticalCenter: parent.verticalCenter }
                Caption { text: "Protected"; anchors.verticalCenter: parent.verticalCenter }
            }
        }
    }

    SleekScrollView {
        anchors { left: sidebar.right; right: parent.right; top: parent.top; bottom: parent.bottom; topMargin: 16 }
        leadingPadding: 20
        trailingPadding: 20
        tint: gallery.theme.accent

        ModernCard {
            title: "Buttons"
            systemImage: "hand.raised.fill"
            badgeColor: gallery.theme.accent
            strokeColors: gallery.theme.primaryColors

            Column {
                spacing: 10
                Flow {
                    spacing: 10
                    width: 760
                    ModernPrimaryButtonStyle { text: "Small"; size: ModernButtonSize.Small; color: gallery.theme.accent }
                    ModernPrimaryButtonStyle { text: "Connect"; icon.name: "link"; spacing: 6; color: Theme.teal }
                    ModernPrimaryButtonStyle { text: "Large"; size: ModernButtonSize.Large; color: Theme.coral }
                    ModernPrimaryButtonStyle { text: "Disabled"; enabled: false }
                    ModernSecondaryButtonStyle { text: "Refresh"; icon.name: "arrow.clockwise"; spacing: 6 }
                    ModernSecondaryButtonStyle { text: "Tinted"; tint: Theme.amber }
                    ModernSecondaryButtonStyle { text: "Disabled"; enabled: false }
                }
                Flow {
                    spacing: 8
                    width: 760
                    ModernPillButtonStyle { text: "5 seconds"; selected: true; color: gallery.theme.accent }
                    ModernPillButtonStyle { text: "1 minute" }
                    ModernPillButtonStyle { text: "Until I resume" }
                    ModernTonalButtonStyle { text: "Use server"; color: Theme.blue }
                    ModernTonalButtonStyle { text: "Forget"; color: Theme.coral; size: ModernButtonSize.Small }
                    ModernTonalButtonStyle { text: "Off"; enabled: false }
                    ModernIconButtonStyle { icon.name: "trash"; diameter: 28; toolTip: "Remove"; hoverTint: Theme.coral }
                    ModernIconButtonStyle { icon.name: "xmark"; diameter: 24; toolTip: "Forget" }
                    ModernIconButtonStyle { icon.name: "info.circle"; diameter: 24; toolTip: "About"; enabled: false }
                }
            }
        }

        Item { width: 1; height: 14 }

        ModernCard {
            title: "Fields and toggles"
            systemImage: "key"
            badgeColor: Theme.violet

            GridLayout {
                columns: 2
                columnSpacing: 24
                rowSpacing: 12
                width: 760
                GlassTextField { title: "Add a domain"; systemImage: "globe"; text: "ads.example.com"; Layout.fillWidth: true }
                GlassTextField { title: "Admin token"; systemImage: "key"; isSecure: true; text: "secret"; Layout.fillWidth: true }
                ModernSwitchStyle { text: "Block ads and trackers"; checked: true; Layout.fillWidth: true }
                ModernSwitchStyle { text: "Route this Mac's DNS"; checked: false; Layout.fillWidth: true }
                ModernCheckboxStyle { text: "Use the pf redirect"; checked: true }
                ModernCheckboxStyle { text: "Also delete the data"; enabled: false }
                GlassComboBox { model: ["Automatic", "Relay", "pf redirect"]; Layout.fillWidth: true }
                GlassBusyIndicator { running: true }
            }
        }

        Item { width: 1; height: 14 }

        ModernCard {
            title: "Badges and themes"
            systemImage: "paintpalette.fill"
            badgeColor: Theme.amber

            Column {
                spacing: 12
                FlowLayout {
                    width: 760
                    spacing: 8
                    rowSpacing: 8
                    StatusBadge { text: "allow"; color: Theme.teal }
                    StatusBadge { text: "Block"; color: Theme.coral; showsDot: true }
                    StatusBadge { text: "paused"; color: Theme.amber; showsDot: true }
                    StatusBadge { text: "relay"; color: Theme.violet }
                }
                RowLayout {
                    width: 760
                    spacing: 12
                    Repeater {
                        model: 4
                        PressableStyle {
                            required property int index
                            Layout.fillWidth: true
                            Accessible.name: tileContent.colours.rawValue
                            contentItem: ThemePreviewCard {
                                id: tileContent
                                theme: index
                                selected: index === gallery.theme.value
                            }
                        }
                    }
                }
            }
        }
    }
}
