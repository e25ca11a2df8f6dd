#include "application/theme/motion.h"

#include <QPointF>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

QEasingCurve bezierCurve(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1.0, 1.0));
    return curve;
}

double bezierAt(double a, double b, double m) {
    // One coordinate of the curve with end points 0 and 1 and control values a and b.
    return 3 * a * (1 - m) * (1 - m) * m + 3 * b * (1 - m) * m * m + m * m * m;
}

}  // namespace

QEasingCurve Motion::easeOutCubic() { return bezierCurve(0.215, 0.61, 0.355, 1.0); }

QEasingCurve Motion::easeOutBack() { return bezierCurve(0.175, 0.885, 0.32, 1.275); }

double Motion::cubicBezier(double x1, double y1, double x2, double y2, double t) {
    t = std::clamp(t, 0.0, 1.0);
    if (t == 0.0 || t == 1.0) return t;
    // x(m) rises monotonically for control x values within 0..1: bisect for m.
    double low = 0.0;
    double high = 1.0;
    double m = t;
    for (int i = 0; i < 40; ++i) {
        m = (low + high) / 2;
        const double x = bezierAt(x1, x2, m);
        if (std::abs(x - t) < 1e-9) break;
        (x < t ? low : high) = m;
    }
    return bezierAt(y1, y2, m);
}

}  // namespace ostrel
