/*
 * Computes a row's guide lines from its depth and flags: full-height lines for the outer levels,
 * then an elbow for its own.
 */
#include "application/features/vault/view/tree_guide_geometry.h"

#include <algorithm>

namespace ostrel {

std::vector<QLineF> TreeGuideGeometry::lines(int depth, const GuideFlags& flags, double height, bool linesOnly) {
    std::vector<QLineF> out;
    if (depth <= 0 || flags.size() < 2) return out;
    const auto on = [&](int k) { return static_cast<std::size_t>(k) < flags.size() && flags[static_cast<std::size_t>(k)]; };
    const int lastThrough = linesOnly ? depth : depth - 1;
    for (int k = 1; k <= lastThrough; ++k)
        if (on(k)) out.emplace_back(levelX(k), 0, levelX(k), height);
    if (linesOnly) return out;
    const double x = levelX(depth);
    // At depth 2 and height 56 the elbow drops at x = 30 to y = 26 and ends at x = 40, two indents
    // in.
    const double y = std::min(height / 2, kMaxElbow);
    out.emplace_back(x, 0, x, y);
    out.emplace_back(x, y, depth * kIndent, y);
    if (on(depth)) out.emplace_back(x, y, x, height);
    return out;
}

}  // namespace ostrel
