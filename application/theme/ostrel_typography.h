#pragma once

#include "application/theme/ostrel_colors.h"

#include <QFont>

class QWidget;

namespace ostrel {

// One step of the type scale. Sizes and letter spacing are in logical pixels; a line
// height of 0 leaves the font's own. The colour is a palette role, resolved when drawn.
struct TextStyle {
    double size = 14;
    int weight = 400;
    double letterSpacing = 0;
    double lineHeight = 0;
    Tone tone = Tone::Text;
    bool monospace = false;

    // The platform's default face (or the monospaced families) at this size, weight and spacing.
    QFont font() const;
    TextStyle withTone(Tone t) const;
    TextStyle withWeight(int w) const;
};

// The type scale of the application: main text in `text`, the small print in `textMuted`.
struct OstrelTypography {
    TextStyle displaySmall, headlineMedium, headlineSmall, titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium, labelSmall;

    static OstrelTypography build();

    // The monospaced style for fingerprints and revealed secrets.
    static TextStyle mono(Tone tone = Tone::Text, double size = 14, int weight = 400);

    // Gives a widget the style's font, and its text the style's role: the application's
    // stylesheet colours it from the theme in force (see `setTone`).
    static void apply(QWidget* widget, const TextStyle& style);
};

// Marks the palette role a widget's text is drawn in; the application stylesheet maps
// each role to its colour, so that a theme switch recolours it with everything else.
void setTone(QWidget* widget, Tone tone);

}  // namespace ostrel
