#pragma once

#include "application/theme/ostrel_colors.h"

#include <QColor>
#include <QString>

#include <vector>

namespace ostrel {

struct ThemeAccent {
    QString id;
    QString label;
    QColor color;
};

// The named accents a user can pick, and the palettes derived from an accent choice.
struct ThemeAccents {
    static const std::vector<ThemeAccent>& all();

    // The palette of the accent preference: empty or "ember" give the default palette;
    // anything `colorFromValue` reads as a colour derives one from it; the rest give
    // the default.
    static OstrelColors light(const QString& accentPreference);
    static OstrelColors dark(const QString& accentPreference);

    // The default palette of one mode with every accent-dependent colour derived from `accent`.
    static OstrelColors accented(const OstrelColors& base, const QColor& accent, bool dark);
};

}  // namespace ostrel
