#include "application/core/async/worker_pool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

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

}  // namespace ostrel
