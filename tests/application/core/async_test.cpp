// Detached tasks, the newest-load-only helper and cancelled off-thread jobs.

#include "common/completer.h"
#include "application/core/async/cancellation.h"
#include "application/core/async/detach.h"
#include "application/core/async/latest_only.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/wait_for.h"
#include "tests/support/qt/widget_driver.h"

#include <QObject>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::async_test {

using namespace std::chrono_literals;
using test::WidgetDriver;

class AsyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        previous = setUnhandledReporter([this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                reported.push_back(e.what());
            }
        });
    }
    void TearDown() override { setUnhandledReporter(previous); }

    UnhandledReporter previous;
    std::vector<std::string> reported;
};

// Waits at `gate`, then yields `value` (or throws `error` when one is given).
QCoro::Task<int> gated(Completer<bool> gate, int value, std::optional<std::string> error = std::nullopt) {
    co_await gate;
    if (error) throw std::runtime_error(*error);
    co_return value;
}

TEST_F(AsyncTest, ADetachedTaskReportsWhatItLetsOutAndDropsItsResultOnceTheOwnerIsGone) {
    struct Row {
        const char* what;
        bool ownerLives;
        std::optional<std::string> error;
        std::optional<int> delivered;
        std::vector<std::string> reported;
    };
    const std::vector<Row> rows{
        {"owner lives", true, std::nullopt, 7, {}},
        {"owner gone", false, std::nullopt, std::nullopt, {}},
        {"task fails", true, "disk full", std::nullopt, {"disk full"}},
        {"task fails, owner gone", false, "disk full", std::nullopt, {"disk full"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        reported.clear();
        auto owner = std::make_unique<QObject>();
        Completer<bool> gate;
        std::optional<int> delivered;
        QCoro::Task<int> task = gated(gate, 7, row.error);
        detach(owner.get(), std::move(task), [&](int value) { delivered = value; });
        if (!row.ownerLives) owner.reset();
        gate.complete(true);
        EXPECT_EQ(delivered, row.delivered);
        EXPECT_EQ(reported, row.reported);
    }
}

TEST_F(AsyncTest, WhileAliveEndsATaskQuietlyWhenItsOwnerWentAwayDuringAWait) {
    auto owner = std::make_unique<QObject>();
    Completer<bool> gate;
    bool touchedOwnerAfterwards = false;
    auto body = [](QObject* self, Completer<bool> gate, bool& touched) -> QCoro::Task<> {
        QCoro::Task<int> wait = gated(gate, 1);
        co_await whileAlive(self, std::move(wait));
        touched = true;  // would be self->something()
    };
    detach(owner.get(), body(owner.get(), gate, touchedOwnerAfterwards));
    owner.reset();
    gate.complete(true);
    EXPECT_FALSE(touchedOwnerAfterwards);
    EXPECT_TRUE(reported.empty());
}

TEST_F(AsyncTest, OnlyTheNewestLoadCounts) {
    LatestOnly latest;
    std::vector<Completer<bool>> gates(3);
    std::vector<std::optional<int>> results(3, std::optional<int>(-1));
    auto start = [&](int i, std::optional<std::string> error = std::nullopt) -> QCoro::Task<> {
        QCoro::Task<int> load = gated(gates[i], i, error);
        results[i] = co_await latest.run(std::move(load));
    };
    auto first = start(0);
    auto second = start(1, "offline");
    auto third = start(2);
    // The newest answers first; the older ones, arriving later (one with an error), count for nothing.
    gates[2].complete(true);
    gates[0].complete(true);
    gates[1].complete(true);
    EXPECT_EQ(results, (std::vector<std::optional<int>>{std::nullopt, std::nullopt, 2}));

    // Cleared meanwhile: the run in flight yields nothing either.
    Completer<bool> gate;
    std::optional<int> late = -1;
    auto lone = [&]() -> QCoro::Task<> {
        QCoro::Task<int> load = gated(gate, 9);
        late = co_await latest.run(std::move(load));
    };
    auto running = lone();
    latest.supersede();
    gate.complete(true);
    EXPECT_EQ(late, std::nullopt);
}

TEST_F(AsyncTest, ACancelledOffThreadJobStopsAndItsCallerHearsCancelled) {
    CancelSource source;
    std::atomic<bool> started = false;
    std::atomic<int> steps = 0;
    auto job = [&](const CancelToken& token) {
        started = true;
        for (int i = 0; i < 10'000; ++i) {
            token.throwIfCancelled();
            ++steps;
            std::this_thread::sleep_for(1ms);
        }
        return 42;
    };
    QCoro::Task<int> running = runOnWorkers(source.token(), job);
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return started.load(); }));
    source.cancel();
    EXPECT_THROW(test::waitFor(std::move(running)), Cancelled);
    EXPECT_LT(steps.load(), 10'000);

    // A fresh token runs to the end; an error of the job reaches the caller unchanged.
    const CancelToken fresh = source.renew();
    EXPECT_EQ(test::waitFor(runOnWorkers(fresh, [](const CancelToken&) { return 7; })), 7);
    EXPECT_THROW(test::waitFor(runOnWorkers(fresh, [](const CancelToken&) -> int { throw std::runtime_error("bad"); })),
                 std::runtime_error);

    // Detached, a cancelled job is no failure worth reporting.
    auto owner = std::make_unique<QObject>();
    CancelSource screen;
    std::atomic<bool> working = false;
    std::atomic<bool> ended = false;
    auto endless = [&](const CancelToken& token) {
        working = true;
        while (!token.isCancelled()) std::this_thread::sleep_for(1ms);
        ended = true;
        token.throwIfCancelled();
        return 0;
    };
    bool delivered = false;
    detach(owner.get(), runOnWorkers(screen.token(), endless), [&](int) { delivered = true; });
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return working.load(); }));
    screen.cancel();
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return ended.load(); }));
    WidgetDriver::pump();
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(reported.empty());
}

// An owner whose jobs read its members waits, on its way out, for the job still running
// (called off, it winds down): its caller then hears Cancelled.
TEST_F(AsyncTest, JobsOfAnOwnerThatGoesAreCalledOffAndWaitedFor) {
    auto jobs = std::make_unique<WorkerJobs>();
    std::atomic<bool> working = false;
    std::atomic<bool> ended = false;
    QCoro::Task<int> running = jobs->run([&](const CancelToken& token) {
        working = true;
        while (!token.isCancelled()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(30ms);  // what it still reads after the call-off
        ended = true;
        return 1;
    });
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return working.load(); }));
    jobs.reset();
    EXPECT_TRUE(ended.load());
    EXPECT_THROW(test::waitFor(std::move(running)), Cancelled);
}

// The vault's jobs have a pool of their own: with every one of its workers taken by a long
// job (a fill-in of ten thousand rows), Qt's global pool, where it paints and decodes
// images, still runs what it is given.
TEST_F(AsyncTest, VaultJobsHoldingEveryWorkerLeaveQtsOwnPoolFree) {
    const int workers = vaultPool()->maxThreadCount();
    ASSERT_GE(workers, 1);
    std::atomic<int> holding = 0;
    QSemaphore release;
    std::vector<QCoro::Task<int>> held;
    for (int i = 0; i < workers; ++i) {
        held.push_back(runOffThread([&holding, &release, i] {
            ++holding;
            release.acquire();
            return i;
        }));
    }
    ASSERT_TRUE(WidgetDriver::waitUntil([&] { return holding.load() == workers; }));

    std::atomic<bool> painted = false;
    QFuture<void> paint = QtConcurrent::run(QThreadPool::globalInstance(), [&painted] { painted = true; });
    const bool ran = WidgetDriver::waitUntil([&] { return painted.load(); });
    release.release(workers);
    for (int i = 0; i < workers; ++i) EXPECT_EQ(test::waitFor(std::move(held[static_cast<std::size_t>(i)])), i);
    paint.waitForFinished();
    EXPECT_TRUE(ran) << "a job on Qt's pool waited behind the vault's";
}

}  // namespace ostrel::async_test
