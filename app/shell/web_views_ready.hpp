#pragma once

namespace wardlet::app::shell {

// Call before the application object exists, in every program that may show
// the Dashboard page. Qt WebEngine needs the OpenGL contexts shared and the
// OpenGL scene graph from the start; with both set here, WebEngine itself is
// loaded only when the first web view is made (its QML import), so a window
// that never shows the Dashboard never maps or starts it.
void prepareForWebViews();

}  // namespace wardlet::app::shell
