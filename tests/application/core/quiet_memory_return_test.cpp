#include "application/core/memory/quiet_memory_return.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <chrono>
#include <cstdint>
#include <functional>

#include "application/core/async/worker_pool.h"
#include "application/core/memory/allocator_policy.h"
#include "tests/support/qt/held_pool.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::quiet_return_test {
namespace {

using namespace std::chrono_literals;

// Turns the loop until `done` holds or `ceiling` has passed; whether it held.
bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds ceiling) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= ceiling.count()) return false;
        test::pumpEvents(10ms);
    }
    return true;
}

// The return of every free page walks each heap with its lock held: it waits while a view
// is being opened on the foreground pool (whose workers and the loop would wait on those
// locks), and comes once that pool is done.
TEST(QuietMemoryReturnTest, WaitsWhileAViewIsOpenedOnTheForegroundPool) {
    const std::uint64_t before = freedMemoryReturns().load();
    {
        test::HeldPool opening(foregroundPool());
        returnFreedMemoryWhenQuiet();
        // Well past the quiet time, twice over.
        EXPECT_FALSE(turnUntil([&] { return freedMemoryReturns().load() > before; }, 1500ms));
    }
    EXPECT_TRUE(turnUntil([&] { return freedMemoryReturns().load() > before; }, 10s));
}

}  // namespace
}  // namespace ostrel::quiet_return_test
