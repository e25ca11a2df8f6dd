#pragma once

#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include "application/core/async/worker_pool.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

// Lets go of the values on a worker of the vault's pool: ten thousand nodes, entries or rows
// freed on the event loop hold it for milliseconds. The future ends once they are freed
// (a key in them is zero-filled there when that was its last holder), so a session's close
// can wait for it.
template <typename... Values>
QFuture<void> freeOnPool(Values&&... values) {
    auto held = std::make_shared<std::tuple<std::decay_t<Values>...>>(std::forward<Values>(values)...);
    return runOnVaultPool([held = std::move(held)]() mutable { callWipingStack([&] { held.reset(); }); });
}

// Runs `wait` (which waits for jobs on the vault's pool or the foreground pool); from a
// worker of either, with its place given back meanwhile, so that the jobs it waits for can
// run even when every worker is waiting.
template <typename Wait>
void waitGivingPlace(Wait&& wait) {
    QThreadPool* pool = nullptr;
    for (QThreadPool* candidate : {vaultPool(), foregroundPool()}) {
        if (candidate->contains(QThread::currentThread())) pool = candidate;
    }
    if (pool == nullptr) {
        wait();
        return;
    }
    pool->releaseThread();
    crypto::ScopeExit reserve([pool] { pool->reserveThread(); });
    wait();
}

// QtConcurrent::blockingMap over the vault's pool from any thread, that pool's own
// included. The map waits for tasks that run on the pool: a worker that waits for them
// gives its place back meanwhile, or with every worker waiting (the only one on a single
// core, or two jobs that map at once on two) no task would ever run. Each call of `function` zero-fills the stack
// it used: the map runs it on whichever workers are free, the extra one the pool starts
// meanwhile included, and no later job need reach as deep to clear it.
template <typename Sequence, typename Function>
void blockingMapOnAnyThread(QThreadPool* pool, Sequence& items, Function&& function) {
    const auto wiping = [&function](auto& item) {
        detail::placeVaultWorker();
        callWipingStack([&] { function(item); });
    };
    waitGivingPlace([&] { QtConcurrent::blockingMap(pool, items, wiping); });
}

// The same over the vault's pool.
template <typename Sequence, typename Function>
void blockingMapOnAnyThread(Sequence& items, Function&& function) {
    blockingMapOnAnyThread(vaultPool(), items, std::forward<Function>(function));
}

}  // namespace ostrel
