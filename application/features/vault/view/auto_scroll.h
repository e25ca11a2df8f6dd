#pragma once

#include <optional>

namespace ostrel {

// Scrolling by itself while a row is dragged near the list's top or bottom edge.
struct AutoScroll {
    static constexpr double kZone = 72;
    static constexpr double kStep = 14;
    static constexpr int kTickMs = 16;

    // Pixels per tick for a pointer `p` pixels below the list's top in a list `height`
    // high: negative near the top, positive near the bottom, faster the deeper in the
    // zone and beyond it; none outside both zones (the top zone wins where they overlap).
    static std::optional<double> step(double p, double height) {
        if (p < kZone) return -((kZone - p) / kZone) * kStep;
        if (p > height - kZone) return ((p - (height - kZone)) / kZone) * kStep;
        return std::nullopt;
    }

    // The offset after one tick, kept within the scroll range; none when it stays put.
    static std::optional<double> next(double offset, double step, double minimum, double maximum) {
        double to = offset + step;
        to = to < minimum ? minimum : (to > maximum ? maximum : to);
        if (to == offset) return std::nullopt;
        return to;
    }
};

}  // namespace ostrel
