#include "application/theme/motion.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(MotionTest, CurvesMatchTheirBezierDefinitions) {
    EXPECT_DOUBLE_EQ(Motion::easeOutCubic(0.0), 0.0);
    EXPECT_DOUBLE_EQ(Motion::easeOutCubic(1.0), 1.0);
    // Ease-out: well ahead of linear early on, and Qt's spline agrees with our own.
    EXPECT_NEAR(Motion::easeOutCubic(0.5), 0.875, 0.005);
    for (double t : {0.1, 0.3, 0.5, 0.7, 0.9}) {
        EXPECT_NEAR(Motion::easeOutCubic().valueForProgress(t), Motion::easeOutCubic(t), 0.01) << t;
        EXPECT_NEAR(Motion::easeOutBack().valueForProgress(t), Motion::easeOutBack(t), 0.01) << t;
    }
    // Ease-out-back overshoots before it settles.
    double peak = 0;
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, Motion::easeOutBack(i / 100.0));
    EXPECT_GT(peak, 1.05);
}

}  // namespace
}  // namespace ostrel
