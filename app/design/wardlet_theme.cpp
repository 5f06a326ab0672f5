/*
 * Turns a theme case into its stored name, colour pairs and style sheet, and a stored name back
 * into a case. The static functions work from the case alone, and the colours come from one
 * constant table. An instance adds only the current case: its colour lists, accent and sheet are
 * worked out from it at each read, and setValue changes it and signals once for them all.
 */
#include "design/wardlet_theme.hpp"

#include "design/theme_palette.hpp"
#include "design/web_theme_css.hpp"

namespace wardlet::app::design {
namespace {

struct Colours {
    QRgb background[2];
    QRgb primary[2];
    QRgb secondary[2];
};

const Colours& coloursOf(WardletTheme::Case c) {
    // Rows follow the order of the enum, since the case is the index: Neon is 2 and takes the
    // third row. A new case needs its row at the same position.
    static constexpr Colours table[] = {
        {{0x0B1026, 0x131B3F}, {0x38BDF8, 0x34D399}, {0xA78BFA, 0xF472B6}},
        {{0x1F0B1E, 0x3A1030}, {0xFBBF24, 0xFB7185}, {0xF472B6, 0x8B5CF6}},
        {{0x05070D, 0x0A1020}, {0x00F5D4, 0x00BBF9}, {0xF15BB5, 0x9B5DE5}},
        {{0x101114, 0x1C1E23}, {0x9CA3AF, 0xF3F4F6}, {0x6B7280, 0xD1D5DB}},
    };
    return table[c];
}

// QColor::fromRgb ignores the alpha bits, so 0x0B1026, whose alpha is zero, still gives an opaque
// colour.
QList<QColor> pair(const QRgb (&rgb)[2]) { return {QColor::fromRgb(rgb[0]), QColor::fromRgb(rgb[1])}; }

QVariantList toVariants(const QList<QColor>& colours) {
    QVariantList out;
    out.reserve(colours.size());
    for (const QColor& c : colours) out.append(c);
    return out;
}

}  // namespace

std::optional<WardletTheme::Case> WardletTheme::fromRawValue(QStringView raw) {
    // Comparing with rawValue keeps both directions in step; a case left out of allCases is never
    // found.
    for (Case c : allCases) {
        if (raw == rawValue(c)) return c;
    }
    return std::nullopt;
}

QString WardletTheme::rawValue(Case c) {
    switch (c) {
    case Aurora: return QStringLiteral("aurora");
    case Sunset: return QStringLiteral("sunset");
    case Neon: return QStringLiteral("neon");
    case Graphite: return QStringLiteral("graphite");
    }
    return QStringLiteral("aurora");
}

QList<QColor> WardletTheme::background(Case c) { return pair(coloursOf(c).background); }
QList<QColor> WardletTheme::primaryColors(Case c) { return pair(coloursOf(c).primary); }
QList<QColor> WardletTheme::secondaryColors(Case c) { return pair(coloursOf(c).secondary); }

QColor WardletTheme::accent(Case c) {
    const QList<QColor> primary = primaryColors(c);
    return primary.isEmpty() ? Theme::teal() : primary.last();
}

// The qualifier is needed: within the class the plain name finds the member, which hides the free
// function.
QString WardletTheme::webThemeCSS(Case c) { return design::webThemeCSS(webThemeValues(c)); }

void WardletTheme::setValue(Case c) {
    if (c == value_) return;
    // Stored before the signal, so that a handler reading the properties gets the new theme.
    value_ = c;
    emit valueChanged();
}

QStringList WardletTheme::allRawValues() {
    QStringList out;
    for (Case c : allCases) out.append(rawValue(c));
    return out;
}

int WardletTheme::caseOf(const QString& raw) const {
    const auto c = fromRawValue(raw);
    return c ? int(*c) : -1;
}

QVariantList WardletTheme::backgroundList() const { return toVariants(background(value_)); }
QVariantList WardletTheme::primaryList() const { return toVariants(primaryColors(value_)); }
QVariantList WardletTheme::secondaryList() const { return toVariants(secondaryColors(value_)); }

}  // namespace wardlet::app::design
