/*
 * Turns a field's options, recent values and current value into a flat list ready to draw, and
 * decides how a swatch's background and mark look. Selection is found by comparing stored value
 * strings, not colours. The functions keep no state, and a colour left unset is for the caller to
 * resolve.
 */
#include "application/features/appearance/controller/color_swatches.h"

#include <algorithm>

#include "application/theme/color_value.h"
#include "application/theme/ostrel_colors.h"

namespace ostrel {

std::vector<ColorSwatch> colorSwatches(const QString& value, const std::vector<ColorOption>& options,
                                       const std::vector<QString>& recents) {
    std::vector<QString> shown = recents;
    const bool isOption = std::any_of(options.begin(), options.end(),
                                      [&](const ColorOption& option) { return option.value == value; });
    // An inserted value uses one of the five recent places: with five recents already there, the
    // last one drops out. Empty and "transparent" values never get a recent swatch this way.
    if (!value.isEmpty() && value != QStringLiteral("transparent") && !isOption &&
        std::find(shown.begin(), shown.end(), value) == shown.end()) {
        shown.insert(shown.begin(), value);
    }

    std::vector<ColorSwatch> swatches;
    for (const ColorOption& option : options) {
        ColorSwatch swatch;
        swatch.kind = ColorSwatch::Kind::Option;
        swatch.value = option.value;
        swatch.label = option.label;
        swatch.noColor = option.noColor;
        if (option.noColor) {
            swatch.color = QColor(Qt::transparent);
        } else {
            swatch.color = option.color;
        }
        // A value that is both an option and a recent is marked selected in both places.
        swatch.selected = option.value == value;
        swatch.icon = option.icon;
        swatches.push_back(swatch);
    }
    for (std::size_t i = 0; i < shown.size() && i < kRecentSwatches; ++i) {
        ColorSwatch swatch;
        swatch.kind = ColorSwatch::Kind::Recent;
        swatch.value = shown[i];
        swatch.label = QString::fromLatin1(kRecentSwatchLabel);
        swatch.color = colorFromValue(shown[i]);
        swatch.selected = shown[i] == value;
        swatches.push_back(swatch);
    }
    ColorSwatch add;
    add.kind = ColorSwatch::Kind::Add;
    add.label = QString::fromLatin1(kPickColourLabel);
    swatches.push_back(add);
    return swatches;
}

bool swatchShowsCheckerboard(const ColorSwatch& swatch, const QColor& resolved) {
    // The colour is passed in resolved because swatch.color may be unset. Alpha 254 shows the
    // checkerboard, 255 does not.
    return swatch.noColor || resolved.alpha() < 255;
}

QColor swatchMarkColor(bool noColor, const QColor& color, const QColor& muted) {
    if (noColor) return muted;
    // White (luminance 1) gets the dark mark, black (0) the white one; exactly 0.45 still gets
    // white.
    return relativeLuminance(color) > 0.45 ? QColor::fromRgba(0xFF140A02) : QColor(Qt::white);
}

}  // namespace ostrel
