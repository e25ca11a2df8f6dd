#include "application/core/async/worker_pool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ostrel {

namespace {

QThreadPool& theVaultPool() {
    // Destroyed with the process's statics, which waits for whatever still runs on it.
    static QThreadPool pool;
    return pool;
}

// Jobs of the vault hold keys and refer to the application's objects: they end before
// the application does, as the jobs on Qt's global pool do.
void waitForVaultJobs() {
    theVaultPool().waitForDone();
}

}  // namespace

QThreadPool* vaultPool() {
    static QThreadPool* const pool = [] {
        QThreadPool* made = &theVaultPool();
        made->setObjectName(QStringLiteral("vault workers"));
        made->setMaxThreadCount(QThread::idealThreadCount());
        qAddPostRoutine(waitForVaultJobs);
        return made;
    }();
    return pool;
}

void runOnEveryWorker(std::initializer_list<QThreadPool*> pools, const std::function<void()>& task) {
    std::vector<QFuture<void>> tasks;
    for (QThreadPool* pool : pools) {
        const int workers = pool->maxThreadCount();
        auto arrived = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < workers; ++i) {
            tasks.push_back(QtConcurrent::run(pool, [&task, arrived, workers] {
                task();
                arrived->fetch_add(1);
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(15);
                while (arrived->load() < workers && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            }));
        }
    }
    for (QFuture<void>& running : tasks) running.waitForFinished();
}

}  // namespace ostrel
