// Where the program's threads stand against the event loop: the vault's workers a step
// below it, everything else (the loop itself, the foreground and drawing workers, Qt's own
// pool) beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QThreadPool>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "application/core/async/worker_pool.h"
#include "application/core/memory/allocator_policy.h"
#include "application/data/repositories/off_thread.h"
#include "tests/support/qt/held_pool.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/run_task.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace ostrel::test {
namespace {

#if defined(__linux__)

// The calling thread's own nice value: the higher, the lower it stands.
int niceOfThisThread() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    EXPECT_FALSE(nice == -1 && errno != 0);
    return nice;
}

// Where a job handed to `start` ran. Waited for without QFuture: waiting on one runs a job
// the pool has not started yet on the waiting thread.
int niceWhereRun(const std::function<void(std::function<void()>)>& start) {
    std::promise<int> nice;
    start([&nice] { nice.set_value(niceOfThisThread()); });
    return nice.get_future().get();
}

TEST(WorkerPriorityTest, OnlyTheVaultsWorkersStandBelowTheLoop) {
    qtApp();
    const int loop = niceOfThisThread();
    if (loop >= 19) GTEST_SKIP() << "the test runs at the lowest priority already";
    struct Row {
        std::string where;
        std::function<int()> niceThere;
        bool below;
    };
    const std::vector<Row> rows = {
        {"a job on the vault's pool",
         [] {
             return niceWhereRun([](std::function<void()> job) { static_cast<void>(runOnVaultPool(std::move(job))); });
         },
         true},
        {"a job awaited off the loop", [] { return runTask(runOffThread(niceOfThisThread)); }, true},
        {"a map's item on a worker",
         [] {
             // Whatever items the loop runs itself while it waits are left out.
             std::vector<int> nices(256, -100);
             const QThread* loopThread = QThread::currentThread();
             std::vector<int> onWorkers;
             std::mutex mutex;
             blockingMapOnAnyThread(nices, [&](int& nice) {
                 nice = niceOfThisThread();
                 const std::lock_guard lock(mutex);
                 if (QThread::currentThread() != loopThread) onWorkers.push_back(nice);
             });
             EXPECT_FALSE(onWorkers.empty());
             return onWorkers.empty() ? -100 : onWorkers.front();
         },
         true},
        // Waiting for a job the pool has not started runs it on the waiting thread.
        {"the loop after running a vault job itself",
         [] {
             const HeldPool busy;
             static_cast<void>(runOnVaultPool(niceOfThisThread).result());
             return niceOfThisThread();
         },
         false},
        {"a job on the foreground pool",
         [] {
             return niceWhereRun(
                 [](std::function<void()> job) { static_cast<void>(runOnPool(foregroundPool(), std::move(job))); });
         },
         false},
        {"a job on the drawing pool",
         [] { return niceWhereRun([](std::function<void()> job) { drawingPool()->start(std::move(job)); }); },
         false},
        {"a job on Qt's own pool",
         [] {
             return niceWhereRun(
                 [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); });
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        const int there = row.niceThere();
        if (row.below) {
            EXPECT_GT(there, loop);
        } else {
            EXPECT_EQ(there, loop);
        }
    }
}

// Memory is handed back on a vault worker after each large load. It starts no job on the
// drawing pool: a thread it made there would start below the loop and stay there.
TEST(WorkerPriorityTest, MemoryHandedBackOnAVaultWorkerLeavesTheDrawingPoolBesideTheLoop) {
    qtApp();
    const int loop = niceOfThisThread();
    if (loop >= 19) GTEST_SKIP() << "the test runs at the lowest priority already";
    {
        QThreadPool* pool = drawingPool();
        // The pool's threads end, and those made from now on stay, so that whatever thread
        // the tasks below find was made by the return if not by them.
        const int expiry = pool->expiryTimeout();
        ASSERT_TRUE(pool->waitForDone(10'000));
        pool->setExpiryTimeout(-1);
        // Waited for without QFuture, which would run a job not yet started on this thread.
        std::promise<void> returned;
        static_cast<void>(runOnVaultPool([&returned] {
            returnFreedMemory(FreedMemory::HeapTops);
            returned.set_value();
        }));
        returned.get_future().wait();
        std::mutex mutex;
        std::vector<int> nices;
        runOnEveryWorker({pool}, [&] {
            const int nice = niceOfThisThread();
            const std::lock_guard lock(mutex);
            nices.push_back(nice);
        });
        pool->setExpiryTimeout(expiry);
        EXPECT_THAT(nices, ::testing::Each(loop));
    }
}

#endif

}  // namespace
}  // namespace ostrel::test
