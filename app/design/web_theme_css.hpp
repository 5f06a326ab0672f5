#pragma once

#include "design/wardlet_theme.hpp"

#include <QString>

namespace wardlet::app::design {

// The eleven values of the dashboard style sheet that differ between themes.
struct WebThemeValues {
    const char* accent;
    const char* accentBg;
    const char* allow;
    const char* allowHover;
    const char* allowBg;
    const char* allowBorder;
    const char* block;
    const char* blockHover;
    const char* blockBg;
    const char* blockBorder;
    const char* surface;  // pop-up surfaces: the theme's second background colour
};

const WebThemeValues& webThemeValues(WardletTheme::Case c);

// Room for the longest sheet; the build reserves it once and never grows.
inline constexpr qsizetype kWebThemeCSSCapacity = 4096;

// The style sheet laid over the embedded dashboard: transparent surfaces, white
// ink and the theme's accent, allow and block colours. Targets the dashboard's
// own custom properties and class names.
QString webThemeCSS(const WebThemeValues& v);

}  // namespace wardlet::app::design
