#pragma once

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace ostrel {

// One fixed choice of a colour field.
struct ColorOption {
    // What is stored when it is chosen.
    QString value;
    QString label;
    // None: the palette's base colour, looked up when drawn.
    std::optional<QColor> color;
    // Shows a checkerboard instead of a colour.
    bool noColor = false;
    // A glyph of the icon font drawn on the swatch when it is not selected.
    std::optional<char32_t> icon;
};

// One circle of a colour field, as it is to be drawn.
struct ColorSwatch {
    enum class Kind { Option, Recent, Add };
    Kind kind = Kind::Option;
    QString value;
    QString label;
    // None: the palette's base colour.
    std::optional<QColor> color;
    bool noColor = false;
    bool selected = false;
    std::optional<char32_t> icon;
};

inline constexpr const char* kRecentSwatchLabel = "Recent";
inline constexpr const char* kPickColourLabel = "Pick a colour";
// Recent colours a field shows.
inline constexpr std::size_t kRecentSwatches = 5;

// The swatches of a colour field with `value` chosen: the options in order, then up to
// five recent values (a custom current value that is neither an option nor recent comes
// first, so it always shows), then the add swatch. A recent value that does not parse
// shows the base colour.
std::vector<ColorSwatch> colorSwatches(const QString& value, const std::vector<ColorOption>& options,
                                       const std::vector<QString>& recents);

// Whether a swatch of this colour shows the checkerboard: the no-colour swatch, and any
// colour that is not fully opaque.
bool swatchShowsCheckerboard(const ColorSwatch& swatch, const QColor& resolved);

// The colour of the check mark or icon on a swatch: the muted text colour on the
// no-colour swatch, else near-black on a light colour (relative luminance above 0.45)
// and white otherwise.
QColor swatchMarkColor(bool noColor, const QColor& color, const QColor& muted);

}  // namespace ostrel
