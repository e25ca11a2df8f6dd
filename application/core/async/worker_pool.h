#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and concurrency headers
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#endif

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "application/core/async/stack_pages.h"
#include "common/stack_wipe.h"
#include "common/worker_outcome.h"

class QThreadPool;

namespace ostrel {

// The pool the vault's own jobs run on (opening rows, deriving keys, merging, freeing what
// a view held), one thread per core, made on first use and waited for as the application
// goes. Qt paints and decodes images on its global pool: a fill-in of ten thousand rows
// there kept every paint of the window waiting behind it.
QThreadPool* vaultPool();

// The pool that prepares what the window is about to draw: a fade's picture, the
// backdrop's frame, a decoded photo or thumbnail. Qt's own global pool is left to Qt: its
// raster engine splits each large fill of a paint across that pool and waits for the
// pieces, so a job of ours holding the pool's workers held the window's paint (up to 15 ms
// while they met to hand memory back).
QThreadPool* drawingPool();

// The pool for the vault's work that the user sits waiting for, with nothing on screen
// until it ends: the grants opened for the first rows after an unlock. Its threads stay
// at the loop's priority, one fewer than the cores so that the loop keeps one. On the
// vault's pool, below the loop, that work got what the rest of the machine left: with a
// build running beside it, the first rows of 100,000 items took 6-8 s instead of 2.5 s
// (and on Windows a thread below normal runs only when no normal thread of any process
// wants the core). Nothing below the loop starts a job here: a thread the pool made for
// it would start where its maker stood.
QThreadPool* foregroundPool();

namespace detail {

// Places a worker of the vault's pool below the event loop, once per thread. Any other
// thread stays as it is: another pool's worker, or the loop running a vault job itself
// (waiting on a job the pool has not started yet runs it on the waiting thread).
void placeVaultWorker();

// Has `hook` run on a worker of the pools as it takes a job, before the job (from
// placeVaultWorker): the allocator policy notes there the heap each worker allocates
// from, once per thread.
void onEachWorkersFirstJob(void (*hook)());

}  // namespace detail

// Starts `job` on the vault's pool, or on the foreground pool. Every job there goes
// through this, so that whichever worker of the vault's pool runs it stands below the
// event loop first (placeThisThreadBelowTheLoop).
template <class Job>
[[nodiscard]] auto runOnPool(QThreadPool* pool, Job job) {
    return QtConcurrent::run(pool, [job = std::move(job)]() mutable {
        detail::placeVaultWorker();
        return job();
    });
}

template <class Job>
[[nodiscard]] auto runOnVaultPool(Job job) {
    return runOnPool(vaultPool(), std::move(job));
}

// Runs `task` once on each worker of the pools, so that what it does reaches every thread
// of theirs (the stack a worker keeps, the heap it allocates from), and returns once all
// have run. The tasks wait a moment for one another, so that no worker takes two while
// another takes none, but never past a frame: a worker still busy with other work is left
// out. On the pools also in `passing` they do not wait: none holds a worker that others
// wait for (Qt's paints wait for its pool's workers), at the cost of a worker taking two
// while another takes none.
void runOnEveryWorker(std::initializer_list<QThreadPool*> pools, const std::function<void()>& task,
                      std::initializer_list<QThreadPool*> passing = {});

namespace detail {

// A frame of the work's own: whatever the compiler inlines into the work keeps its locals
// here or deeper, below the frame that wipes them.
template <class Work>
[[gnu::noinline]] decltype(auto) callApart(Work& work) {
    return work();
}

}  // namespace detail

// Runs `work` (a job that may handle secrets) and then zero-fills the stack it used, on
// whichever thread ran it, however it ends. The work runs in a frame below the caller's:
// inlined into the caller, its locals would sit above the stretch the wipe reaches. The
// zeroed stretch's pages go back to the system: the worker idles above them.
template <class Work>
decltype(auto) callWipingStack(Work&& work) {
    const StackWipe wipeAfter(&dropStackPages);
    return detail::callApart(work);
}

namespace detail {

using ostrel::WorkerOutcome;

// Starts `job()` on the vault's worker pool; what it returns or throws is kept for the
// caller, so an exception never escapes on a worker.
template <class Job>
QFuture<std::shared_ptr<WorkerOutcome<std::invoke_result_t<Job&>>>> startOnWorkers(QThreadPool* pool, Job job) {
    using Result = std::invoke_result_t<Job&>;
    // Qt moves what it is handed into a frame of its own above the wipe: it gets only a
    // pointer, and the job (with whatever it captured) is run and destroyed inside the wipe.
    auto held = std::make_shared<std::optional<Job>>(std::move(job));
    auto work = [held = std::move(held)]() {
        auto out = std::make_shared<WorkerOutcome<Result>>();
        // Jobs here derive keys and open secrets: what they leave on the worker's stack is
        // zero-filled as they end.
        callWipingStack([&] {
            captureOutcome(**held, *out);
            held->reset();
        });
        return out;
    };
    return runOnPool(pool, std::move(work));
}

template <class Job>
QFuture<std::shared_ptr<WorkerOutcome<std::invoke_result_t<Job&>>>> startOnWorkers(Job job) {
    return startOnWorkers(vaultPool(), std::move(job));
}

// The job's result on the caller's thread: what it returned, or its exception rethrown.
template <class Result>
Result takeOutcome(const std::shared_ptr<WorkerOutcome<Result>>& outcome) {
    return unwrapOutcome(*outcome);
}

}  // namespace detail

// Runs heavy pure work (Argon2id) on a worker thread and resumes the caller on its own
// thread when it is done, so the event loop and its timers keep running meanwhile. The
// work must own everything it touches (capture copies, never references to shared
// state). Its result may be move-only; an exception it throws reaches the awaiting caller
// unchanged. `started`, when given, is handed the job as soon as it is queued (a session's
// lease, so that closing the session waits for it).
template <typename Work>
auto runOffThreadOn(QThreadPool* pool, Work work, std::function<void(const QFuture<void>&)> started = {})
    -> QCoro::Task<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    // Named values only around co_await: GCC 12 destroys some temporaries of a co_await
    // expression twice.
    QFuture<std::shared_ptr<detail::WorkerOutcome<Result>>> future = detail::startOnWorkers(pool, std::move(work));
    if (started) started(QFuture<void>(future));
    std::shared_ptr<detail::WorkerOutcome<Result>> outcome = co_await future;
    co_return detail::takeOutcome<Result>(outcome);
}

// As runOffThreadOn, on the vault's pool.
template <typename Work>
auto runOffThread(Work work, std::function<void(const QFuture<void>&)> started = {})
    -> QCoro::Task<std::invoke_result_t<Work&>> {
    return runOffThreadOn(vaultPool(), std::move(work), std::move(started));
}

}  // namespace ostrel
