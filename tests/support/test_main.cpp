#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

// The first line of why a case skipped, kept short: the line goes into CTest's summary.
std::string skipReason(const testing::TestResult& result) {
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (!part.skipped()) continue;
        std::string message = part.message();
        message = message.substr(0, message.find('\n'));
        if (message.size() > 100) message = message.substr(0, 97) + "...";
        return message;
    }
    return {};
}

// Names the cases that skipped on one line, or says nothing when none did. CTest keeps only
// the first kilobyte of a passing program's output and counts a program as passed when
// some of its cases skipped, so GoogleTest's own list at the end is never seen: the suites
// are registered with this line as their skip expression, which shows the program as
// "Skipped" in the summary (scripts/test then prints the line itself).
void reportSkipped(const testing::UnitTest& unit) {
    if (unit.skipped_test_count() == 0) return;
    std::string line = "SKIPPED " + std::to_string(unit.skipped_test_count()) + " case(s):";
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& test = *suite.GetTestInfo(t);
            if (!test.should_run() || !test.result()->Skipped()) continue;
            line += std::string(" ") + suite.name() + "." + test.name();
            if (const std::string why = skipReason(*test.result()); !why.empty()) line += " (" + why + ")";
        }
    }
    std::cerr << line << std::endl;
}

}  // namespace

// The test programs' main: GoogleTest's own, except that
// - a run whose every case skipped ends with kEverythingSkipped, which CTest reports as
//   "Not Run" (SKIP_RETURN_CODE) rather than as a pass;
// - a run that failed nothing but skipped some cases says which on one line (reportSkipped).
//   A failing run does not: CTest's skip expression would hide its failure.
int main(int argc, char** argv) {
    constexpr int kEverythingSkipped = 77;
    testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (failed != 0) return failed;
    reportSkipped(unit);
    if (unit.successful_test_count() == 0 && unit.skipped_test_count() > 0) return kEverythingSkipped;
    return 0;
}
