/*
 * Returns five fixed opaque colours, each built on its first call and copied out from then on. The
 * number is read as 0xRRGGBB: 0x34D399 is red 52, green 211, blue 153.
 */
#include "design/theme_palette.hpp"

namespace wardlet::app::design {

QColor Theme::teal() {
    static const QColor c = QColor::fromRgb(0x34D399);
    return c;
}
QColor Theme::blue() {
    static const QColor c = QColor::fromRgb(0x38BDF8);
    return c;
}
QColor Theme::coral() {
    static const QColor c = QColor::fromRgb(0xFB7185);
    return c;
}
QColor Theme::amber() {
    static const QColor c = QColor::fromRgb(0xFBBF24);
    return c;
}
QColor Theme::violet() {
    static const QColor c = QColor::fromRgb(0xA78BFA);
    return c;
}

}  // namespace wardlet::app::design
