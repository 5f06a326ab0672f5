/*
 * Selects the Qt Quick Controls style by name for the whole process.
 */
#include "design/design_style.hpp"

#include <QQuickStyle>

namespace wardlet::app::design {

void useDesignStyle() { QQuickStyle::setStyle(QStringLiteral("Basic")); }

}  // namespace wardlet::app::design
