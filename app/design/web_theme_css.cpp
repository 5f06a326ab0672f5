/*
 * Builds the style sheet for the embedded dashboard as one text. webThemeValues picks a theme's
 * constant set of colours, and webThemeCSS writes them, among many fixed values, through a Sheet
 * that appends rule after rule. The selectors, properties and their order are the same for each
 * theme; only the values taken from the set vary. The tests compare the result with stored texts
 * character for character, so spacing and rule order are part of the output.
 */
#include "design/web_theme_css.hpp"

#include <initializer_list>
#include <utility>

namespace wardlet::app::design {
namespace {

using Declaration = std::pair<const char*, const char*>;

// Collects the sheet in a single string. Rules appear in the order of the calls; take() moves the
// text out and therefore comes last, once.
class Sheet {
public:
    Sheet() { text_.reserve(kWebThemeCSSCapacity); }

    // A rule laid out over lines; `important` marks every declaration.
    void rule(const char* selectors, std::initializer_list<Declaration> declarations, bool important = true) {
        append(selectors);
        append(" {\n");
        for (const auto& [property, value] : declarations) {
            append("  ");
            append(property);
            append(": ");
            append(value);
            // An important declaration beats the page's ordinary ones whatever their specificity
            // or order, which lets this sheet win without repeating the dashboard's selectors
            // exactly.
            append(important ? " !important;\n" : ";\n");
        }
        append("}\n");
    }

    // A rule on one line, without "!important".
    void line(const char* selector, std::initializer_list<Declaration> declarations) {
        append(selector);
        append(" {");
        // The blank goes before each declaration, so a rule with two reads "a { x: 1; y: 2; }"
        // once the closing part is added.
        for (const auto& [property, value] : declarations) {
            append(" ");
            append(property);
            append(": ");
            append(value);
            append(";");
        }
        append(" }\n");
    }

    QString take() { return std::move(text_); }

private:
    // Each byte becomes one character, so the texts passed in must stay within Latin-1; a UTF-8
    // sequence would come out as several wrong characters.
    void append(const char* s) { text_.append(QLatin1String(s)); }

    QString text_;
};

// The values are given by position in the order of WebThemeValues, and as all are strings a
// swapped pair would still compile. The accent is the first primary colour here, not the app's
// accent. The rgba texts repeat the hex colours and must change with them: #38BDF8 is 56, 189,
// 248.
constexpr WebThemeValues kAurora{
    "#38BDF8", "rgba(56, 189, 248, 0.16)",
    "#34D399", "#6EE7B7", "rgba(52, 211, 153, 0.16)", "rgba(52, 211, 153, 0.34)",
    "#FB7185", "#FDA4AF", "rgba(251, 113, 133, 0.16)", "rgba(251, 113, 133, 0.34)",
    "#131B3F"};
// The allow colours equal Aurora's. The block hover colour is this theme's first secondary colour,
// and the block fill and border are slightly denser, at 0.18 and 0.36.
constexpr WebThemeValues kSunset{
    "#FBBF24", "rgba(251, 191, 36, 0.16)",
    "#34D399", "#6EE7B7", "rgba(52, 211, 153, 0.16)", "rgba(52, 211, 153, 0.34)",
    "#FB7185", "#F472B6", "rgba(251, 113, 133, 0.18)", "rgba(251, 113, 133, 0.36)",
    "#3A1030"};
// The accent is the second primary colour, because the first one, #00F5D4, serves as the allow
// colour.
constexpr WebThemeValues kNeon{
    "#00BBF9", "rgba(0, 187, 249, 0.16)",
    "#00F5D4", "#5EFCE8", "rgba(0, 245, 212, 0.15)", "rgba(0, 245, 212, 0.34)",
    "#F15BB5", "#F78ACA", "rgba(241, 91, 181, 0.16)", "rgba(241, 91, 181, 0.34)",
    "#0A1020"};
// The dashboard's graphite accent is the second secondary colour: the app's
// own graphite accent is nearly white and would vanish on the web page's text.
constexpr WebThemeValues kGraphite{
    "#D1D5DB", "rgba(209, 213, 219, 0.14)",
    "#34D399", "#6EE7B7", "rgba(52, 211, 153, 0.15)", "rgba(52, 211, 153, 0.32)",
    "#FB7185", "#FDA4AF", "rgba(251, 113, 133, 0.15)", "rgba(251, 113, 133, 0.32)",
    "#1C1E23"};

}  // namespace

// The reference is to a constant that lives as long as the program, so callers may keep it. A
// number outside the enum gets Aurora's values.
const WebThemeValues& webThemeValues(WardletTheme::Case c) {
    switch (c) {
    case WardletTheme::Aurora: return kAurora;
    case WardletTheme::Sunset: return kSunset;
    case WardletTheme::Neon: return kNeon;
    case WardletTheme::Graphite: return kGraphite;
    }
    return kAurora;
}

QString webThemeCSS(const WebThemeValues& v) {
    Sheet s;
    // Both of the dashboard's modes get the same values.
    s.rule(":root, [data-theme=\"dark\"], [data-theme=\"light\"]",
           {{"--bg", "transparent"},
            {"--panel", "rgba(255, 255, 255, 0.07)"},
            {"--panel-card", "rgba(255, 255, 255, 0.055)"},
            {"--panel-hover", "rgba(255, 255, 255, 0.11)"},
            {"--ink", "#ffffff"},
            {"--ink-secondary", "rgba(255, 255, 255, 0.78)"},
            {"--muted", "rgba(255, 255, 255, 0.52)"},
            {"--line", "rgba(255, 255, 255, 0.11)"},
            {"--line-subtle", "rgba(255, 255, 255, 0.06)"},
            {"--accent", v.accent},
            {"--accent-bg", v.accentBg},
            {"--allow", v.allow},
            {"--allow-hover", v.allowHover},
            {"--allow-bg", v.allowBg},
            {"--allow-border", v.allowBorder},
            {"--block", v.block},
            {"--block-hover", v.blockHover},
            {"--block-bg", v.blockBg},
            {"--block-border", v.blockBorder},
            {"--warning", "#FBBF24"},
            {"--warning-bg", "rgba(251, 191, 36, 0.16)"},
            {"--shadow-xs", "none"},
            {"--shadow-sm", "none"},
            {"--shadow-md", "0 8px 24px rgba(0, 0, 0, 0.22)"},
            {"--shadow-lg", "0 16px 36px rgba(0, 0, 0, 0.32)"},
            {"color-scheme", "dark"}});
    // Both elements are cleared, since an opaque one would cover whatever lies behind the page.
    s.rule("html, body", {{"background", "transparent"}, {"background-color", "transparent"}});
    s.rule(".shell", {{"max-width", "none"}, {"padding", "0 2px 32px"}});
    // The only multi-line rule without "!important": the page's own important or more specific
    // declarations still win over the blur.
    s.rule(".app-header, .main-nav, .panel, .kpi-card",
           {{"backdrop-filter", "blur(12px)"}, {"-webkit-backdrop-filter", "blur(12px)"}}, false);
    s.rule(".brand-logo", {{"color", "#ffffff"}});
    // Dark text on the bright filled buttons.
    s.rule(".btn-primary, .btn-resume, .btn-danger, .page-num-btn.current,\n"
           ".btn-quick-action.block:hover, .btn-quick-action.allow:hover",
           {{"color", "#0b1026"}});
    // These float above other content, so they get the opaque surface colour, #131B3F for Aurora;
    // a translucent white as on the panels would let the text beneath show through.
    s.rule(".chart-tooltip, .modal-container, .scope-popover, select option", {{"background", v.surface}});
    // The tabs shrink with the window, labels ending in an ellipsis, instead of wrapping.
    s.rule(".main-nav",
           {{"flex-wrap", "nowrap"}, {"gap", "clamp(2px, 0.35vw, 5px)"}, {"overflow-x", "hidden"}});
    // A flex item does not shrink below its content by default; the zero minimum width lifts that
    // limit. The font follows the window between two bounds: at 1200px wide 0.95vw is 11.4px,
    // below about 1105px it stays at 10.5px and above about 1368px at 13px.
    s.rule(".nav-tab",
           {{"flex", "1 1 auto"},
            {"min-width", "0"},
            {"max-width", "220px"},
            {"padding", "7px clamp(5px, 0.7vw, 11px)"},
            {"gap", "clamp(3px, 0.45vw, 6px)"},
            {"font-size", "clamp(10.5px, 0.95vw, 13px)"},
            {"overflow", "hidden"}});
    s.rule(".nav-tab span", {{"overflow", "hidden"}, {"text-overflow", "ellipsis"}});
    // The icon keeps its width, so the label beside it gives up the space.
    s.rule(".nav-tab-icon",
           {{"flex-shrink", "0"}, {"width", "clamp(13px, 1.15vw, 15px)"}, {"height", "clamp(13px, 1.15vw, 15px)"}});
    s.rule(".table-toolbar",
           {{"background", "rgba(255, 255, 255, 0.04)"},
            {"border-bottom", "1px solid rgba(255, 255, 255, 0.11)"},
            {"padding", "12px 16px"}});
    // No top border and square top corners, as the toolbar above already draws the dividing line
    // with its bottom border.
    s.rule(".table-responsive",
           {{"background", "transparent"},
            {"border", "1px solid rgba(255, 255, 255, 0.11)"},
            {"border-top", "none"},
            {"border-radius", "0 0 12px 12px"}});
    // The frame belongs to the wrapper, .table-responsive; a border here would double it.
    s.rule(".modern-table", {{"background", "transparent"}, {"border", "none"}, {"box-shadow", "none"}});
    s.rule(".modern-table th", {{"padding", "10px 14px"}, {"white-space", "nowrap"}});
    s.rule(".modern-table td", {{"padding", "10px 14px"}, {"vertical-align", "middle"}});
    // The last row would otherwise draw its line right against the wrapper's bottom border.
    s.rule(".modern-table tbody tr:last-child td", {{"border-bottom", "none"}});
    s.rule(".cell-domain code",
           {{"background", "transparent"}, {"border", "none"}, {"padding", "0"}, {"font-size", "12.5px"}});
    s.rule(".cell-client .client-pill, .qtype-badge, .btn-icon-table, .num, .status-forwarded",
           {{"white-space", "nowrap"}});
    // Separate from the white-space rule above: that one keeps text on one line, this one the flex
    // items.
    s.rule(".status-forwarded", {{"flex-wrap", "nowrap"}});
    s.rule(".upstream-label", {{"max-width", "165px"}, {"color", "rgba(255, 255, 255, 0.52)"}});
    s.rule(".btn-icon-table", {{"border-radius", "999px"}, {"padding", "4px 10px"}});
    s.line("::-webkit-scrollbar", {{"width", "6px"}, {"height", "6px"}});
    s.line("::-webkit-scrollbar-track", {{"background", "transparent"}});
    s.line("::-webkit-scrollbar-thumb", {{"background", "rgba(255, 255, 255, 0.18)"}, {"border-radius", "999px"}});
    // The accent's second use, beside --accent, so a new accent changes two lines of the sheet.
    s.line("::-webkit-scrollbar-thumb:hover", {{"background", v.accent}});
    return s.take();
}

}  // namespace wardlet::app::design
