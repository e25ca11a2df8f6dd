#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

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

// How many stretches a map's items are cut into per worker of the pool: enough that the
// workers finish together when items differ in cost.
inline constexpr int kStretchesPerWorker = 4;

// QtConcurrent::blockingMap over the vault's pool from any thread, that pool's own
// included. The map waits for tasks that run on the pool: a worker that waits for them
// gives its place back meanwhile, or with every worker waiting (the only one on a single
// core, or two jobs that map at once on two) no task would ever run. The items run in
// stretches, each a task that zero-fills the stack it used as it ends: the map runs them on
// whichever workers are free, the extra one the pool starts meanwhile included, and no
// later job need reach as deep to clear it. Wiped after every item instead, a merge of a
// thousand nodes zero-filled 64 KiB and handed its pages back (to fault them in again at
// the next item) a thousand times, which cost several times the merge's own work.
template <typename Sequence, typename Function>
void blockingMapOnAnyThread(QThreadPool* pool, Sequence& items, Function&& function) {
    const std::size_t count = std::size(items);
    const auto workers = static_cast<std::size_t>(std::max(1, pool->maxThreadCount()));
    const std::size_t stretches = std::min(count, workers * kStretchesPerWorker);
    if (stretches == 0) return;
    const std::size_t per = (count + stretches - 1) / stretches;
    std::vector<std::size_t> starts;
    for (std::size_t start = 0; start < count; start += per) starts.push_back(start);
    const auto first = std::begin(items);
    const auto wiping = [&](std::size_t start) {
        detail::placeVaultWorker();
        callWipingStack([&] {
            const std::size_t end = std::min(count, start + per);
            for (std::size_t i = start; i < end; ++i) function(first[i]);
        });
    };
    waitGivingPlace([&] { QtConcurrent::blockingMap(pool, starts, wiping); });
}

// The same over the vault's pool.
template <typename Sequence, typename Function>
void blockingMapOnAnyThread(Sequence& items, Function&& function) {
    blockingMapOnAnyThread(vaultPool(), items, std::forward<Function>(function));
}

}  // namespace ostrel
