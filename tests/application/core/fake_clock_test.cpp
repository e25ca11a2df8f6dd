#include "tests/support/qt/fake_clock.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Code takes a Clock, or a plain callable; the one fake serves both.
std::int64_t readThrough(const Clock& clock) { return clock.nowMs(); }

TEST(FakeClockTest, MovesOnlyWhenTold) {
    test::FakeClock clock;
    const auto asFunction = clock.asFunction();
    EXPECT_EQ(readThrough(clock), test::FakeClock::kDefaultStartMs);
    clock.advance(1500);
    EXPECT_EQ(asFunction(), test::FakeClock::kDefaultStartMs + 1500);
    clock.set(42);
    EXPECT_EQ(clock(), 42);
    EXPECT_EQ(clock.now().toMSecsSinceEpoch(), 42);
    EXPECT_GT(SystemClock().nowMs(), test::FakeClock::kDefaultStartMs);
}

}  // namespace
}  // namespace ostrel
