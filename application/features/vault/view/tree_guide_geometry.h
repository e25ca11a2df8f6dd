#pragma once

#include <QLineF>

#include <vector>

#include "application/features/vault/view/vault_rows.h"

namespace ostrel {

// Where the indentation guides of one row run. Pure geometry, in the row's own logical
// pixels, so the delegate that paints a row and its tests read the same lines.
struct TreeGuideGeometry {
    static constexpr double kIndent = 20;
    static constexpr double kOffset = 10;
    static constexpr double kMaxElbow = 26;
    static constexpr double kStroke = 1.4;

    // The x of a level's vertical line (level 1 and deeper).
    static double levelX(int level) { return (level - 1) * kIndent + kOffset; }

    // The lines of a row of `height` at `depth` with `flags` (depth + 1 entries). An item
    // row draws the through-lines of its enclosing levels and its own elbow; a closing
    // row (`linesOnly`) only lines that run on, its own level included. Nothing at depth
    // 0 or with fewer than two flags.
    static std::vector<QLineF> lines(int depth, const GuideFlags& flags, double height, bool linesOnly);
};

}  // namespace ostrel
