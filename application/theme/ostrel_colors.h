#pragma once

#include <QColor>

#include <optional>

namespace ostrel {

// The palette role a text or an icon is drawn in. Widgets keep the role, never the
// colour: it is looked up in the theme in force each time they are drawn, so a theme
// switch leaves nothing behind in an earlier theme's colours.
enum class Tone { Text, Muted, Accent, AccentText, Danger, OnAccent, OnAccentSoft, Success };

// The palette every screen draws with: 19 named colours, a light and a dark default,
// and the glass tints derived from it.
struct OstrelColors {
    QColor background;             // page and canvas; decides light or dark
    QColor surface;                // cards, dialogs, sheets, tiles
    QColor surfaceSunken;          // text-field fill, progress track
    QColor accent;                 // primary actions, progress, accent icons
    QColor accentPressed;          // a filled button while pressed
    QColor onAccent;               // text and icons on `accent`
    QColor accentSoft;             // soft accent fills
    QColor onAccentSoft;           // text on `accentSoft`
    QColor accentText;             // accent-coloured text and text buttons
    QColor text;                   // main text and icons
    QColor textMuted;              // secondary text, hints, captions
    QColor border;                 // hairlines and outlines
    QColor borderStrong;           // text-field and outlined-button borders
    QColor focus;                  // border of the focused text field
    QColor danger;                 // errors and destructive actions
    QColor onDanger;               // text on `danger`
    QColor success;                // success and strength
    QColor backgroundTranslucent;  // `background` at 90 % opacity
    QColor accentRaw;              // the accent as chosen

    // The colour of a role.
    QColor of(Tone tone) const;

    static OstrelColors light();
    static OstrelColors dark();

    // The eight colours that follow the accent.
    struct AccentColors {
        std::optional<QColor> accent, accentPressed, onAccent, accentSoft, onAccentSoft, accentText, focus,
            accentRaw;
    };
    OstrelColors copyWith(const AccentColors& changes) const;

    // Each colour interpolated channel by channel at t (0 gives this palette, 1 `other`).
    OstrelColors lerp(const OstrelColors& other, double t) const;

    // Dark when the relative luminance of `background` is below 0.4.
    bool isDark() const;
    QColor glassFill() const;
    QColor glassFillStrong() const;
    QColor glassEdge() const;
    QColor glassSheet() const;

    bool operator==(const OstrelColors&) const = default;
};

// The relative luminance of an sRGB colour, 0 (black) to 1 (white).
double relativeLuminance(const QColor& color);

// `color` with its opacity replaced, the alpha rounded to the nearest step.
QColor withOpacity(const QColor& color, double opacity);

// `top` composited over the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom);

}  // namespace ostrel
