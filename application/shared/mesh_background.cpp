/*
 * Computes an animated wallpaper purely from its arguments, keeping no state between calls. At a
 * given t, glows turns a table of base values into colours, radii and centres, and paint lays them
 * over a turning gradient. render draws that into a small image, which renderFrame enlarges into
 * the caller's frame. Everything moves by sines and cosines of whole turns, so t = 1 matches t = 0
 * and the cycle repeats without a jump.
 */
#include "application/shared/mesh_background.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel {

namespace {

struct GlowSpec {
    // Centre and orbit are fractions of the area, baseR of its shorter side; phase is in radians.
    // baseA is the peak opacity in the dark theme, since the pulse factor tops out at 1.
    double cx, cy, baseR, baseA, phase, orbit;
};

constexpr std::array<GlowSpec, 5> kGlows{{
    {0.16, 0.14, 0.92, 0.16, 0.0, 0.09},
    {0.88, 0.20, 0.78, 0.13, 1.1, 0.09},
    {0.80, 0.84, 0.90, 0.14, 2.4, 0.09},
    {0.18, 0.86, 0.74, 0.11, 3.6, 0.07},
    {0.52, 0.50, 0.58, 0.08, 4.9, 0.06},
}};

// An alignment (-1..1 on each axis, (-1, -1) the top-left corner) as a point of the area.
QPointF aligned(const QRectF& area, double ax, double ay) {
    // On an area 200 wide starting at 0, ax = 0.5 gives 1.5 / 2 * 200 = 150.
    return {area.left() + (ax + 1) / 2 * area.width(), area.top() + (ay + 1) / 2 * area.height()};
}

}  // namespace

std::array<MeshBackground::Glow, 5> MeshBackground::glows(const OstrelColors& colors, bool dark, double t) {
    const double k = dark ? 1.0 : 0.85;
    std::array<Glow, 5> result;
    for (size_t i = 0; i < kGlows.size(); ++i) {
        const GlowSpec& g = kGlows[i];
        const double s = std::sin(2 * std::numbers::pi * t + g.phase);
        const double c = std::cos(2 * std::numbers::pi * t + 1.3 * g.phase);
        // Opacity swings between 0.30 and 1.0 of its peak. In the dark theme the first glow has
        // opacity 0.104 and radius 0.92 at t = 0, then 0.16 and 1.04 at t = 0.25.
        result[i] = {withOpacity(colors.accent, g.baseA * k * (0.65 + 0.35 * s)), g.baseR + 0.12 * s,
                     g.cx + g.orbit * s, g.cy + g.orbit * c};
    }
    return result;
}

void MeshBackground::paint(QPainter& painter, const QRectF& area, const OstrelColors& colors, bool dark, double t) {
    const double a = 2 * std::numbers::pi * t;
    // The two ends circle opposite corners half a turn apart, which tilts the axis about the
    // centre: at t = 0 it runs from (-1, -0.65) to (1, 0.65).
    QLinearGradient base(aligned(area, -1 + 0.35 * std::sin(a), -1 + 0.35 * std::cos(a)),
                         aligned(area, 1 + 0.35 * std::sin(a + std::numbers::pi), 1 + 0.35 * std::cos(a + std::numbers::pi)));
    base.setColorAt(0.0, over(withOpacity(colors.accent, dark ? 0.18 : 0.15), colors.background));
    base.setColorAt(0.55, dark ? colors.background : over(QColor::fromRgba(0x12000000), colors.background));
    base.setColorAt(1.0, over(withOpacity(colors.accent, dark ? 0.24 : 0.20), colors.surfaceSunken));
    painter.fillRect(area, base);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double shorter = std::min(area.width(), area.height());
    for (const Glow& glow : glows(colors, dark, t)) {
        const QPointF centre(area.left() + glow.x * area.width(), area.top() + glow.y * area.height());
        const double radius = glow.r * shorter;
        if (radius <= 0) continue;
        QRadialGradient fill(centre, radius);
        fill.setColorAt(0.0, glow.color);
        fill.setColorAt(1.0, withOpacity(glow.color, 0.0));
        painter.setBrush(fill);
        painter.drawEllipse(centre, radius, radius);
    }
    painter.restore();
}

QImage MeshBackground::render(QSize logical, double scale, const OstrelColors& colors, bool dark, double t) {
    // At least one pixel each way, because a QImage of zero size is null and cannot be painted on.
    const QSize pixels(std::max(1, qCeil(logical.width() * scale)), std::max(1, qCeil(logical.height() * scale)));
    QImage image(pixels, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.scale(scale, scale);
    paint(painter, QRectF(QPointF(0, 0), QSizeF(logical)), colors, dark, t);
    return image;
}



void MeshBackground::renderFrame(QImage& frame, QSize logical, qreal ratio, double scale, const OstrelColors& colors,
                                 bool dark, double t) {
    const QImage small = render(logical, scale, colors, dark, t);
    const QSize pixels = logical * ratio;
    if (frame.size() != pixels || frame.format() != QImage::Format_RGB32) {
        frame = QImage(pixels, QImage::Format_RGB32);
    }
    // A reused frame still carries the window's ratio. At 1.0 the painter works in device pixels,
    // matching frame.rect(); the real ratio goes back once the painter has ended.
    frame.setDevicePixelRatio(1.0);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(frame.rect()), small);
    painter.end();
    frame.setDevicePixelRatio(ratio);
}

}  // namespace ostrel
