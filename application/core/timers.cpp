/*
 * Runs callbacks on Qt's event loop behind the Timer interface. QtTimers makes a QtTimer for each
 * request, already started when it is handed back, and waitFor() turns a one-shot into something a
 * coroutine can await.
 */
#include "application/core/timers.h"

#include "common/completer.h"

#include <QTimer>

namespace ostrel {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer(std::chrono::milliseconds delay, bool repeat, std::function<void()> fire) {
        m_timer.setSingleShot(!repeat);
        // Idle, background and sync deadlines need no precision; a coarse timer lets the
        // system batch wake-ups.
        m_timer.setTimerType(Qt::CoarseTimer);
        m_timer.setInterval(delay);
        QObject::connect(&m_timer, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
        m_timer.start();
    }

    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

}  // namespace

std::unique_ptr<Timer> QtTimers::once(std::chrono::milliseconds delay, std::function<void()> fire) {
    return std::make_unique<QtTimer>(delay, false, std::move(fire));
}

std::unique_ptr<Timer> QtTimers::every(std::chrono::milliseconds interval, std::function<void()> fire) {
    return std::make_unique<QtTimer>(interval, true, std::move(fire));
}

QCoro::Task<void> waitFor(Timers& timers, std::chrono::milliseconds delay) {
    Completer<bool> done;
    // The handle needs a name: as a temporary it would be destroyed at the end of this statement,
    // which cancels the timer, and the wait below would never end.
    const std::unique_ptr<Timer> timer = timers.once(delay, [done]() mutable { done.complete(true); });
    co_await done;
}

}  // namespace ostrel
