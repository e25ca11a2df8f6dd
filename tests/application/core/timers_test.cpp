#include "application/core/timers.h"

#include "tests/support/qt/fake_timers.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace ostrel {
namespace {

using std::chrono::milliseconds;

// The event loop's timers: a one-shot fires once, a repeating one until its handle goes,
// and a handle dropped before its time takes the callback with it.
TEST(QtTimersTest, FireAsMadeAndStopWhenTheirHandleGoes) {
    test::ensureQtApplication();
    QtTimers timers;
    int onceFired = 0, dropped = 0, repeats = 0;
    const std::unique_ptr<Timer> once = timers.once(milliseconds(0), [&] { ++onceFired; });
    timers.once(milliseconds(0), [&] { ++dropped; }).reset();
    std::unique_ptr<Timer> every = timers.every(milliseconds(0), [&] { ++repeats; });
    EXPECT_TRUE(once->isActive());

    ASSERT_TRUE(test::runLoopUntil([&] { return onceFired == 1 && repeats >= 3; }));
    EXPECT_FALSE(once->isActive());
    EXPECT_TRUE(every->isActive());
    every.reset();
    const int repeatsWhenDropped = repeats;
    test::pumpEvents(milliseconds(5));
    EXPECT_EQ(onceFired, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(repeats, repeatsWhenDropped);
}

// The coroutine face ends when its time comes on the timers it was given, not before.
TEST(WaitForTest, EndsWhenTheTimersReachItsTime) {
    test::FakeTimers timers;
    QCoro::Task<void> waiting = waitFor(timers, milliseconds(100));
    timers.advance(milliseconds(99));
    EXPECT_FALSE(waiting.isReady());
    EXPECT_EQ(timers.activeCount(), 1);
    timers.advance(milliseconds(1));
    EXPECT_TRUE(waiting.isReady());
    EXPECT_EQ(timers.activeCount(), 0);
}

}  // namespace
}  // namespace ostrel
