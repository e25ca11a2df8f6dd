#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "common/stack_wipe.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

namespace detail {

// A frame of the work's own: whatever the compiler inlines into the work keeps its locals
// here or deeper, below the frame that wipes them.
template <class Work>
[[gnu::noinline]] decltype(auto) callApart(Work& work) {
    return work();
}

}  // namespace detail

// Runs `work` (a job that handles secrets) and then zero-fills the stack it used, on
// whichever thread ran it, however it ends. The work runs in a frame below the caller's:
// inlined into the caller, its locals would sit above the stretch the wipe reaches.
template <class Work>
decltype(auto) callWipingStack(Work&& work) {
    const StackWipe wipeAfter;
    return detail::callApart(work);
}

// Runs heavy pure work (Argon2id) on a worker thread and resumes the caller on its own
// thread when it is done, so the event loop and its timers keep running meanwhile. The
// work must own everything it touches (capture copies, never references to shared
// state). Its result may be move-only; an exception it throws reaches the awaiting caller
// unchanged. `started`, when given, is handed the job as soon as it is queued (a session's
// lease, so that closing the session waits for it). What the work leaves on the worker's
// stack is zero-filled as it ends: the work here derives keys and opens secrets.
template <typename Work>
auto runOffThread(Work work, std::function<void(const QFuture<void>&)> started = {})
    -> QCoro::Task<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    // Named values only around co_await: GCC 12 destroys some temporaries of a co_await
    // expression twice.
    auto shared = std::make_shared<Work>(std::move(work));
    auto job = [shared] {
        auto out = std::make_shared<Outcome>();
        callWipingStack([&] {
            try {
                out->value.emplace((*shared)());
            } catch (...) {
                out->error = std::current_exception();
            }
        });
        return out;
    };
    QFuture<std::shared_ptr<Outcome>> future = QtConcurrent::run(job);
    if (started) started(QFuture<void>(future));
    std::shared_ptr<Outcome> outcome = co_await future;
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

// Lets go of the values on a worker of the global pool: ten thousand nodes, entries or rows
// freed on the event loop hold it for milliseconds. The future ends once they are freed
// (a key in them is zero-filled there when that was its last holder), so a session's close
// can wait for it.
template <typename... Values>
QFuture<void> freeOnPool(Values&&... values) {
    auto held = std::make_shared<std::tuple<std::decay_t<Values>...>>(std::forward<Values>(values)...);
    return QtConcurrent::run([held = std::move(held)]() mutable { callWipingStack([&] { held.reset(); }); });
}

// QtConcurrent::blockingMap from any thread, the global pool's own included. The map waits
// for tasks that run on the pool: a worker that waits for them gives its place back
// meanwhile, or with every worker waiting (the only one on a single core, or two jobs that
// map at once on two) no task would ever run. Each call of `function` zero-fills the stack
// it used: the map runs it on whichever workers are free, the extra one the pool starts
// meanwhile included, and no later job need reach as deep to clear it.
template <typename Sequence, typename Function>
void blockingMapOnAnyThread(Sequence& items, Function&& function) {
    const auto wiping = [&function](auto& item) { callWipingStack([&] { function(item); }); };
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool->contains(QThread::currentThread())) {
        QtConcurrent::blockingMap(items, wiping);
        return;
    }
    pool->releaseThread();
    crypto::ScopeExit reserve([pool] { pool->reserveThread(); });
    QtConcurrent::blockingMap(items, wiping);
}

}  // namespace ostrel
