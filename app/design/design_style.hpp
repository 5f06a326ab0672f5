#pragma once

namespace wardlet::app::design {

// Before the first QML engine: the controls are drawn by the design on
// QtQuick.Templates, over the Basic style rather than the platform's (Fusion
// here), so that nothing reads the platform palette.
void useDesignStyle();

}  // namespace wardlet::app::design
