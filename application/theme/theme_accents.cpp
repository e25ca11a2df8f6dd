/*
 * Derives a full palette from one accent colour. light() and dark() pass the preference and the
 * matching default palette to paletteFor, which either returns that default or has accented()
 * replace the eight accent colours. accented() works in HSL: it keeps the hue and moves the
 * lightness to levels that suit a light or a dark page. Backgrounds, main text, borders and danger
 * colours stay those of the base.
 */
#include "application/theme/theme_accents.h"

#include "application/theme/color_value.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

// Hue in degrees, saturation and lightness 0..1, computed and converted back the way
// the standard HSL model does, in doubles so derived colours round like the reference.
struct Hsl {
    double hue = 0;
    double saturation = 0;
    double lightness = 0;

    // The largest channel picks the formula for the hue. For (245, 166, 35) red leads, so the hue
    // is 60 * 131 / 210 = 37.4, the lightness (245 + 35) / 510 = 0.549 and the saturation 0.913. A
    // grey has no hue and gets 0.
    static Hsl of(const QColor& color) {
        const double r = color.red() / 255.0;
        const double g = color.green() / 255.0;
        const double b = color.blue() / 255.0;
        const double max = std::max({r, g, b});
        const double min = std::min({r, g, b});
        const double delta = max - min;
        double hue = 0;
        if (max != 0 && delta != 0) {
            if (max == r) {
                hue = 60 * std::fmod((g - b) / delta, 6.0);
            } else if (max == g) {
                hue = 60 * ((b - r) / delta + 2);
            } else {
                hue = 60 * ((r - g) / delta + 4);
            }
            // Reds that lean to blue come out negative: (229, 72, 77) gives -1.9, which wraps to
            // 358.1.
            if (hue < 0) hue += 360;
        }
        const double lightness = (max + min) / 2;
        const double saturation =
            lightness == 1.0 ? 0.0 : std::clamp(delta / (1.0 - std::abs(2 * lightness - 1)), 0.0, 1.0);
        return {hue, saturation, lightness};
    }

    // An opaque colour; saturation and lightness are clamped to 0..1 first.
    QColor toColor() const {
        const double s = std::clamp(saturation, 0.0, 1.0);
        const double l = std::clamp(lightness, 0.0, 1.0);
        // Chroma is the spread between the largest and smallest channel, `secondary` the middle
        // channel above the smallest, and `match` the amount added to all three to reach the
        // lightness. Each branch below covers 60 degrees of hue.
        const double chroma = (1 - std::abs(2 * l - 1)) * s;
        const double secondary = chroma * (1 - std::abs(std::fmod(hue / 60, 2.0) - 1));
        const double match = l - chroma / 2;
        double r = 0, g = 0, b = 0;
        if (hue < 60) {
            r = chroma, g = secondary;
        } else if (hue < 120) {
            r = secondary, g = chroma;
        } else if (hue < 180) {
            g = chroma, b = secondary;
        } else if (hue < 240) {
            g = secondary, b = chroma;
        } else if (hue < 300) {
            r = secondary, b = chroma;
        } else {
            r = chroma, b = secondary;
        }
        auto channel = [match](double c) { return static_cast<int>(std::lround((c + match) * 255)); };
        return QColor(channel(r), channel(g), channel(b));
    }

    Hsl withLightness(double l) const { return {hue, saturation, l}; }
};

OstrelColors paletteFor(const QString& preference, const OstrelColors& base, bool dark) {
    // "ember" stands for the default palettes as they are, whose light accent is not the swatch
    // listed in all(), so it must not go through accented(). A preference that yields no colour
    // also falls back to the default.
    if (preference.isEmpty() || preference == QStringLiteral("ember")) return base;
    const auto color = colorFromValue(preference);
    if (!color) return base;
    return ThemeAccents::accented(base, *color, dark);
}

}  // namespace

const std::vector<ThemeAccent>& ThemeAccents::all() {
    // Built once, on the first call; the returned reference stays valid from then on.
    static const std::vector<ThemeAccent> accents{
        {QStringLiteral("ember"), QStringLiteral("Ember"), QColor::fromRgba(0xFFFF7A1A)},
        {QStringLiteral("amber"), QStringLiteral("Amber"), QColor::fromRgba(0xFFF5A623)},
        {QStringLiteral("gold"), QStringLiteral("Gold"), QColor::fromRgba(0xFFD9B310)},
        {QStringLiteral("crimson"), QStringLiteral("Crimson"), QColor::fromRgba(0xFFE5484D)},
        {QStringLiteral("rose"), QStringLiteral("Rose"), QColor::fromRgba(0xFFF7568C)},
        {QStringLiteral("magenta"), QStringLiteral("Magenta"), QColor::fromRgba(0xFFD6409F)},
        {QStringLiteral("violet"), QStringLiteral("Violet"), QColor::fromRgba(0xFF8E5CF7)},
        {QStringLiteral("indigo"), QStringLiteral("Indigo"), QColor::fromRgba(0xFF6366F1)},
        {QStringLiteral("blue"), QStringLiteral("Blue"), QColor::fromRgba(0xFF3B82F6)},
        {QStringLiteral("sky"), QStringLiteral("Sky"), QColor::fromRgba(0xFF38BDF8)},
        {QStringLiteral("teal"), QStringLiteral("Teal"), QColor::fromRgba(0xFF14B8A6)},
        {QStringLiteral("emerald"), QStringLiteral("Emerald"), QColor::fromRgba(0xFF34C77B)},
        {QStringLiteral("lime"), QStringLiteral("Lime"), QColor::fromRgba(0xFF84CC16)},
        {QStringLiteral("copper"), QStringLiteral("Copper"), QColor::fromRgba(0xFFB87333)},
        {QStringLiteral("slate"), QStringLiteral("Slate"), QColor::fromRgba(0xFF64748B)},
        {QStringLiteral("graphite"), QStringLiteral("Graphite"), QColor::fromRgba(0xFF9AA0A6)},
    };
    return accents;
}

OstrelColors ThemeAccents::light(const QString& accentPreference) {
    return paletteFor(accentPreference, OstrelColors::light(), false);
}

OstrelColors ThemeAccents::dark(const QString& accentPreference) {
    return paletteFor(accentPreference, OstrelColors::dark(), true);
}

OstrelColors ThemeAccents::accented(const OstrelColors& base, const QColor& accent, bool dark) {
    const Hsl hsl = Hsl::of(accent);
    const double l = hsl.lightness;
    const double s = hsl.saturation;
    QColor accentText;
    if (dark) {
        // On a dark page an accent with a lightness of 0.45 or more is used for text as it is; a
        // darker one is raised to 0.62.
        accentText = l >= 0.45 ? accent : hsl.withLightness(0.62).toColor();
    } else {
        // On a light page anything above 0.42 is brought down to 0.38: (245, 166, 35), at 0.549,
        // becomes (185, 119, 8).
        accentText = l > 0.42 ? hsl.withLightness(0.38).toColor() : hsl.toColor();
    }
    OstrelColors::AccentColors changes;
    changes.accent = accent;
    changes.accentRaw = accent;
    // Dark ink on bright accents, white on the rest: (245, 166, 35) has a luminance of about 0.47
    // and gets the ink, (142, 92, 247) about 0.20 and gets white.
    changes.onAccent = relativeLuminance(accent) > 0.45 ? QColor::fromRgba(0xFF140A02) : QColor(Qt::white);
    changes.accentText = accentText;
    changes.focus = accentText;
    // Pressing darkens the accent in a dark theme and lightens it in a light one. A lightness
    // pushed outside 0..1 is clamped in toColor().
    changes.accentPressed = hsl.withLightness(dark ? l - 0.08 : l + 0.08).toColor();
    // The soft fill sits near the page's own lightness with less saturation, and its text takes
    // the same hue from the far end, 0.82 on 0.16 or 0.32 on 0.9.
    changes.accentSoft = dark ? Hsl{hsl.hue, 0.85 * s, 0.16}.toColor() : Hsl{hsl.hue, 0.7 * s, 0.9}.toColor();
    changes.onAccentSoft = hsl.withLightness(dark ? 0.82 : 0.32).toColor();
    return base.copyWith(changes);
}

}  // namespace ostrel
