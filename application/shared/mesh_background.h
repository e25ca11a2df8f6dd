#pragma once

#include "application/theme/ostrel_colors.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <array>

class QPainter;
class QRectF;

namespace ostrel {

// The "mesh" wallpaper: a slowly turning gradient under five drifting accent glows. One
// cycle is t from 0 to 1 over 12 seconds.
struct MeshBackground {
    static constexpr int kCycleMs = 12000;

    // One glow: colour with its opacity, radius as a fraction of the shorter side, centre
    // as fractions of the width and the height.
    struct Glow {
        QColor color;
        double r = 0, x = 0, y = 0;
        bool operator==(const Glow&) const = default;
    };

    static std::array<Glow, 5> glows(const OstrelColors& colors, bool dark, double t);

    // Paints the picture at t over `area`.
    static void paint(QPainter& painter, const QRectF& area, const OstrelColors& colors, bool dark, double t);

    // The picture at t for an area of `logical` size, rendered at `scale` device pixels
    // per logical pixel (the glows are soft, so a fraction of the screen's resolution
    // scaled up looks the same and costs a fraction).
    static QImage render(QSize logical, double scale, const OstrelColors& colors, bool dark, double t);

    // One frame for a window: rendered at `scale` and scaled up smoothly into `frame`,
    // which is (re)allocated at `logical` × `ratio` device pixels when its size differs.
    static void renderFrame(QImage& frame, QSize logical, qreal ratio, double scale, const OstrelColors& colors,
                            bool dark, double t);

};

}  // namespace ostrel
