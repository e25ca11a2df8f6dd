/*
 * Backs the sync engine's timer interface with QTimer: each call hands back a handle that owns one
 * running timer, single-shot or repeating.
 */
#include "application/data/sync/sync_timers.h"

#include <QTimer>

namespace ostrel {

namespace {

class QtHandle final : public SyncTimers::Handle {
public:
    QtHandle(std::chrono::milliseconds delay, bool repeat, std::function<void()> fire) {
        m_timer.setSingleShot(!repeat);
        m_timer.setInterval(delay);
        QObject::connect(&m_timer, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
        m_timer.start();
    }

private:
    // Held by value, so destroying the handle destroys the timer and its connection with it; a
    // pending timeout then no longer reaches the callback.
    QTimer m_timer;
};

class QtTimers final : public SyncTimers {
public:
    std::unique_ptr<Handle> once(std::chrono::milliseconds delay, std::function<void()> fire) override {
        return std::make_unique<QtHandle>(delay, false, std::move(fire));
    }
    std::unique_ptr<Handle> every(std::chrono::milliseconds interval, std::function<void()> fire) override {
        return std::make_unique<QtHandle>(interval, true, std::move(fire));
    }
};

}  // namespace

std::shared_ptr<SyncTimers> SyncTimers::real() { return std::make_shared<QtTimers>(); }

}  // namespace ostrel
