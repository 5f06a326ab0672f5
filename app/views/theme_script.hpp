#pragma once

#include <QString>

#include "design/wardlet_theme.hpp"

namespace wardlet::app::views {

// The id of the one style element the app lays over the dashboard page.
inline constexpr char kNativeThemeElementID[] = "wardlet-native-theme";

// A script that puts the dashboard page in dark mode and lays the theme's
// style sheet over it, in one style element found again by its id (running it
// again replaces the sheet). It works both injected at document creation,
// before the page has a root element or a head, and in a loaded page: each
// step is guarded alone, and a page still loading is styled again at
// DOMContentLoaded, with the element moved to the end of the head so its rules
// come after the page's own.
QString themeScript(design::WardletTheme::Case theme);

}  // namespace wardlet::app::views
