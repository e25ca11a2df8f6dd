#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include "application/core/async/worker_pool.h"

namespace ostrel::test {

// Holds a worker pool (the vault's by default) to one thread, busy until released, so that
// jobs started meanwhile wait in its queue (and a task awaiting one cannot go on at once)
// while the test acts.
class HeldPool {
public:
    explicit HeldPool(QThreadPool* pool = vaultPool()) : m_pool(*pool), m_threads(m_pool.maxThreadCount()) {
        m_pool.setMaxThreadCount(1);
        m_pool.start([this] { m_held.acquire(); });
    }
    ~HeldPool() {
        release();
        m_pool.waitForDone();
        m_pool.setMaxThreadCount(m_threads);
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;

    void release() {
        if (m_released) return;
        m_released = true;
        m_held.release();
    }

private:
    QThreadPool& m_pool;
    const int m_threads;
    QSemaphore m_held;
    bool m_released = false;
};

}  // namespace ostrel::test
