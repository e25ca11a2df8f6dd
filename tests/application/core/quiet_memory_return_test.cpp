#include "application/core/memory/quiet_memory_return.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "application/core/async/worker_pool.h"
#include "application/core/memory/allocator_policy.h"
#include "tests/support/qt/held_pool.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel::quiet_return_test {
namespace {

using namespace std::chrono_literals;

// The return of every free page walks each heap with its lock held: it waits while a view
// is being opened on the foreground pool (whose workers and the loop would wait on those
// locks), and comes once that pool is done.
TEST(QuietMemoryReturnTest, WaitsWhileAViewIsOpenedOnTheForegroundPool) {
    const std::uint64_t before = freedMemoryReturns().load();
    {
        test::HeldPool opening(foregroundPool());
        returnFreedMemoryWhenQuiet();
        // Well past the quiet time, twice over.
        EXPECT_FALSE(test::runLoopUntil([&] { return freedMemoryReturns().load() > before; }, 1500ms));
    }
    EXPECT_TRUE(test::runLoopUntil([&] { return freedMemoryReturns().load() > before; }, 10s));
}

}  // namespace
}  // namespace ostrel::quiet_return_test
