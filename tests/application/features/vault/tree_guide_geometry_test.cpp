/*
 * Checks the guide lines drawn beside a tree row, as exact line lists for item rows and for
 * closing rows.
 */
#include "application/features/vault/view/tree_guide_geometry.h"

#include <gtest/gtest.h>

namespace ostrel::tree_guide_geometry_test {

using Lines = std::vector<QLineF>;

TEST(TreeGuideGeometry, ItemRowsDrawThroughLinesAndTheirOwnElbow) {
    struct Case {
        const char* what;
        int depth;
        GuideFlags flags;
        double height;
        Lines lines;
    };
    // Level n has its line at x = 20n - 10, and its flag at index n tells whether the line runs on
    // below; the flag at index 0 draws nothing. The row's own level turns right at 26, or at half
    // the height if that is less: 40 / 2 = 20.
    const std::vector<Case> cases{
        {"depth 0 has no guides", 0, {true}, 60, {}},
        {"fewer than two flags", 2, {true}, 60, {}},
        {"depth 3, parent and grandparent continue", 3, {true, true, true, false}, 60,
         {{10, 0, 10, 60}, {30, 0, 30, 60}, {50, 0, 50, 26}, {50, 26, 60, 26}}},
        {"own level continues", 1, {true, true}, 60, {{10, 0, 10, 26}, {10, 26, 20, 26}, {10, 26, 10, 60}}},
        {"a short row turns at half its height", 1, {false, false}, 40, {{10, 0, 10, 20}, {10, 20, 20, 20}}},
        {"the last row of the list stops at its turn", 2, {false, false, false}, 60,
         {{30, 0, 30, 26}, {30, 26, 40, 26}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TreeGuideGeometry::lines(c.depth, c.flags, c.height, false), c.lines) << c.what;
}

TEST(TreeGuideGeometry, ClosingRowsDrawOnlyLinesThatRunOn) {
    // The closing row of B in the nested example: only level 1 (A's) passes through.
    EXPECT_EQ(TreeGuideGeometry::lines(2, footerGuides({true, false}), 48, true), (Lines{}));
    // A closing row has no elbow: a level whose flag is false draws nothing, so only x = 10
    // remains here.
    EXPECT_EQ(TreeGuideGeometry::lines(2, {true, true, false}, 48, true), (Lines{{10, 0, 10, 48}}));
    EXPECT_EQ(TreeGuideGeometry::lines(2, {true, true, true}, 48, true), (Lines{{10, 0, 10, 48}, {30, 0, 30, 48}}));
}

}  // namespace ostrel::tree_guide_geometry_test
