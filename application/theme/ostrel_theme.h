#pragma once

#include "application/theme/ostrel_colors.h"
#include "application/theme/ostrel_typography.h"

#include <QPalette>
#include <QString>

class QWidget;

namespace ostrel {

// The look of the whole application for one palette: a QPalette for the standard
// widgets, one stylesheet for the shared components, the type scale and the palette
// itself for widgets that paint on their own.
struct OstrelTheme {
    OstrelColors colors;
    OstrelTypography text;
    QPalette palette;
    QString styleSheet;
    bool dark = false;

    static OstrelTheme lightWith(const OstrelColors& colors);
    static OstrelTheme darkWith(const OstrelColors& colors);
    // The light or dark theme of an accent preference.
    static OstrelTheme forAccent(const QString& accentPreference, bool dark);

    // Makes this the theme in force: the application's palette, stylesheet and base
    // font. Every widget is told through its palette-change event.
    static void apply(const OstrelTheme& theme);
    // The theme in force (the default light one until something is applied).
    static const OstrelTheme& current();
};

// The palette of the theme in force.
const OstrelColors& colors();

// The roles the stylesheet knows, set on a widget as the "ostrelRole" property.
enum class WidgetRole { FilledButton, TextButton, OutlinedButton, Card, Divider, Notice, Snack };
void setRole(QWidget* widget, WidgetRole role);

// Marks a text field as showing an error (its border turns `danger`).
void setFieldError(QWidget* field, bool error);

// Puts a filled button in the danger colours (`danger` with `onDanger` text), for the yes
// of a destructive action.
void setDanger(QWidget* button);

}  // namespace ostrel
