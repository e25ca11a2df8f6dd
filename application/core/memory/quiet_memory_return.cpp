#include "application/core/memory/quiet_memory_return.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "application/core/async/worker_pool.h"
#include "application/core/memory/allocator_policy.h"

namespace ostrel {

namespace {

// Long enough for the frees a lock or a load starts on the pool to have begun, short
// enough that the lock screen is small again before anyone looks.
constexpr int kQuietMs = 500;

void returnOnceQuiet(QTimer& timer) {
    // Frees still under way would leave their pages out of the return: wait for them. And
    // the whole return walks every heap with its lock held: a view being opened on the
    // foreground pool (the first rows of an unlock that came soon after a lock) waited on
    // those locks, the loop with it, for up to 200 ms at 10,000 items.
    if (vaultPool()->activeThreadCount() > 0 || foregroundPool()->activeThreadCount() > 0) {
        timer.start();
        return;
    }
    static_cast<void>(runOnVaultPool([] { returnFreedMemory(FreedMemory::AllPages); }));
}

}  // namespace

void returnFreedMemoryWhenQuiet() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
        // No loop to wait on: at once.
        static_cast<void>(runOnVaultPool([] { returnFreedMemory(FreedMemory::AllPages); }));
        return;
    }
    // Made again for an application made again (each test program's own).
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(app);
        timer->setSingleShot(true);
        timer->setInterval(kQuietMs);
        QTimer* made = timer;
        QObject::connect(made, &QTimer::timeout, made, [made] { returnOnceQuiet(*made); });
    }
    timer->start();
}

}  // namespace ostrel
