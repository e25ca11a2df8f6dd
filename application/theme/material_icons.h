#pragma once

#include "application/theme/ostrel_colors.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include <optional>

class QPainter;
class QRectF;

namespace ostrel {

// Icons by name from the bundled Material Icons font. Each name in use has its code
// point here (the font's own ligature names, e.g. "backspace").
struct MaterialIcons {
    static constexpr char32_t kBackspace = 0xE14A;
    static constexpr char32_t kArrowForward = 0xE5C8;
    static constexpr char32_t kVisibility = 0xE8F4;
    static constexpr char32_t kVisibilityOff = 0xE8F5;
    static constexpr char32_t kLink = 0xE157;

    // The code point of a named icon, or nothing for a name not in the table.
    static std::optional<char32_t> codepoint(const QString& name);

    // The icon font at a pixel size (loaded from the resources on first use).
    static QFont font(int pixelSize);
    static QString family();

    // Loads the font and draws with it once at each size the screens draw icons at, into a
    // scratch image. The first use of the font reads its file, and the first use of each
    // size makes that size's font engine: together more than a frame, which would otherwise
    // fall in the first frame of the first screen with icons. Does it once per process.
    static void prepare();
    static bool prepared();

    // Draws the icon centred in `rect` at the rect's smaller side.
    static void paint(QPainter& painter, const QRectF& rect, char32_t icon, const QColor& color);
    // A QIcon for buttons and actions, drawn in the role's colour of the theme in force
    // each time it is painted (disabled: in `textMuted`).
    static QIcon icon(char32_t icon, Tone tone);
};

}  // namespace ostrel
