#include <gtest/gtest.h>

// The test programs' main: GoogleTest's own, except that a run whose every case skipped
// ends with kEverythingSkipped, which CTest reports as "Not Run" (SKIP_RETURN_CODE) rather
// than as a pass.
int main(int argc, char** argv) {
    constexpr int kEverythingSkipped = 77;
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (failed == 0 && unit.successful_test_count() == 0 && unit.skipped_test_count() > 0) return kEverythingSkipped;
    return failed;
}
