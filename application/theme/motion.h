#pragma once

#include <QEasingCurve>

namespace ostrel {

// Durations and curves of the shell's animations, so every screen moves alike.
struct Motion {
    static constexpr int kButtonStateMs = 160;
    static constexpr int kThemeChangeMs = 200;
    static constexpr int kContentFadeMs = 240;
    static constexpr int kRouteInMs = 360;
    static constexpr int kRouteOutMs = 300;

    // The standard cubic Bézier ease-out-cubic (0.215, 0.61), (0.355, 1.0).
    static QEasingCurve easeOutCubic();
    // The standard ease-out-back (0.175, 0.885), (0.32, 1.275); overshoots 1 briefly.
    static QEasingCurve easeOutBack();

    // The y of a cubic Bézier easing curve through (0, 0) and (1, 1) at x = t, t in 0..1.
    static double cubicBezier(double x1, double y1, double x2, double y2, double t);
    static double easeOutCubic(double t) { return cubicBezier(0.215, 0.61, 0.355, 1.0, t); }
    static double easeOutBack(double t) { return cubicBezier(0.175, 0.885, 0.32, 1.275, t); }
};

}  // namespace ostrel
