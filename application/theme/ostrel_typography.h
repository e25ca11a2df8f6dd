#pragma once

#include <QColor>
#include <QFont>

class QWidget;

namespace ostrel {

// One step of the type scale. Sizes and letter spacing are in logical pixels; a line
// height of 0 leaves the font's own.
struct TextStyle {
    double size = 14;
    int weight = 400;
    double letterSpacing = 0;
    double lineHeight = 0;
    QColor color;
    bool monospace = false;

    // The platform's default face (or the monospaced families) at this size, weight and spacing.
    QFont font() const;
    TextStyle withColor(const QColor& c) const;
    TextStyle withWeight(int w) const;
};

// The type scale of the application, built from the text and the muted colour.
struct OstrelTypography {
    TextStyle displaySmall, headlineMedium, headlineSmall, titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium, labelSmall;

    static OstrelTypography build(const QColor& text, const QColor& muted);

    // The monospaced style for fingerprints and revealed secrets.
    static TextStyle mono(const QColor& color, double size = 14, int weight = 400);

    // Gives a widget the style's font and text colour.
    static void apply(QWidget* widget, const TextStyle& style);
};

}  // namespace ostrel
