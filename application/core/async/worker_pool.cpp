#include "application/core/async/worker_pool.h"

#include "application/core/async/thread_priority.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel {

namespace {

QThreadPool& theVaultPool() {
    // Destroyed with the process's statics, which waits for whatever still runs on it.
    static QThreadPool pool;
    return pool;
}

QThreadPool& theDrawingPool() {
    static QThreadPool pool;
    return pool;
}

constexpr int kForegroundExpiryMs = 1000;

QThreadPool& theForegroundPool() {
    static QThreadPool pool;
    return pool;
}

// Jobs of the vault hold keys, and both pools' jobs refer to the application's objects:
// they end before the application does, as the jobs on Qt's global pool do.
void waitForVaultJobs() {
    theVaultPool().waitForDone();
}

void waitForDrawingJobs() {
    theDrawingPool().waitForDone();
}

void waitForForegroundJobs() {
    theForegroundPool().waitForDone();
}

// One thread per core, waited for as the application goes.
QThreadPool* madePool(QThreadPool& pool, const QString& name, QtCleanUpFunction waitForJobs) {
    pool.setObjectName(name);
    pool.setMaxThreadCount(QThread::idealThreadCount());
    qAddPostRoutine(waitForJobs);
    return &pool;
}

}  // namespace

QThreadPool* vaultPool() {
    static QThreadPool* const pool = madePool(theVaultPool(), QStringLiteral("vault workers"), waitForVaultJobs);
    return pool;
}

QThreadPool* foregroundPool() {
    static QThreadPool* const pool = [] {
        QThreadPool* made = madePool(theForegroundPool(), QStringLiteral("foreground workers"), waitForForegroundJobs);
        made->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        // Its threads go soon after the first rows. The return of freed memory runs on a
        // vault worker, which must start no thread here: it reaches the heaps these
        // threads leave through the block each left in its heap (onEachWorkersFirstJob).
        made->setExpiryTimeout(kForegroundExpiryMs);
        return made;
    }();
    return pool;
}

QThreadPool* drawingPool() {
    static QThreadPool* const pool = madePool(theDrawingPool(), QStringLiteral("drawing workers"), waitForDrawingJobs);
    return pool;
}

namespace {

std::atomic<void (*)()> firstJobHook{nullptr};

}  // namespace

void detail::onEachWorkersFirstJob(void (*hook)()) { firstJobHook.store(hook); }

void detail::placeVaultWorker() {
    if (void (*hook)() = firstJobHook.load()) hook();
    thread_local bool settled = false;
    if (settled) return;
    settled = true;
    if (vaultPool()->contains(QThread::currentThread())) placeThisThreadBelowTheLoop();
}

void runOnEveryWorker(std::initializer_list<QThreadPool*> pools, const std::function<void()>& task,
                      std::initializer_list<QThreadPool*> passing) {
    // The tasks that have run wait for the rest asleep: spinning on every worker kept the
    // cores so busy that the event loop waited for a core for tens of milliseconds.
    struct Meeting {
        std::mutex mutex;
        std::condition_variable everyoneIn;
        int arrived = 0;
    };
    std::vector<QFuture<void>> tasks;
    for (QThreadPool* pool : pools) {
        const int workers = pool->maxThreadCount();
        const bool meets = std::find(passing.begin(), passing.end(), pool) == passing.end();
        auto meeting = std::make_shared<Meeting>();
        for (int i = 0; i < workers; ++i) {
            tasks.push_back(QtConcurrent::run(pool, [&task, meeting, workers, meets] {
                detail::placeVaultWorker();
                task();
                if (!meets) return;
                std::unique_lock lock(meeting->mutex);
                if (++meeting->arrived >= workers) {
                    meeting->everyoneIn.notify_all();
                    return;
                }
                meeting->everyoneIn.wait_for(lock, std::chrono::milliseconds(15),
                                             [&] { return meeting->arrived >= workers; });
            }));
        }
    }
    for (QFuture<void>& running : tasks) running.waitForFinished();
}

}  // namespace ostrel
