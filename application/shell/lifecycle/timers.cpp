/*
 * Puts a single-shot QTimer behind the OneShotTimer interface, and registers the process's clock
 * and timer factory as kept providers. Each timer handed out owns its QTimer, so destroying it
 * also cancels the pending expiry.
 */
#include "application/shell/lifecycle/timers.h"

#include "application/core/provider_ref.h"

#include <QTimer>

namespace ostrel {

namespace {

class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer() {
        m_timer.setSingleShot(true);
        // Idle and background deadlines need no precision; a coarse timer lets the
        // system batch wake-ups.
        m_timer.setTimerType(Qt::CoarseTimer);
        // Capturing `this` without a context object holds because the sender is a member: its
        // connections end with it.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_onExpiry) m_onExpiry();
        });
    }

    void start(std::chrono::milliseconds interval, std::function<void()> onExpiry) override {
        // Replaces the earlier callback for good: a start with 1000 ms followed by one with 500 ms
        // fires once, about 500 ms after the second.
        m_onExpiry = std::move(onExpiry);
        m_timer.start(interval);
    }
    // The callback, with whatever it captured, stays stored until the next start or destruction.
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_onExpiry;
};

}  // namespace

std::unique_ptr<OneShotTimer> QtTimers::make() {
    return std::make_unique<QtOneShotTimer>();
}

const Provider<Clock> clockProvider("clockProvider", ProviderLifetime::Kept,
                                    [](ProviderRef&) -> std::shared_ptr<Clock> {
                                        return std::make_shared<SystemClock>();
                                    });

const Provider<Timers> timersProvider("timersProvider", ProviderLifetime::Kept,
                                      [](ProviderRef&) -> std::shared_ptr<Timers> {
                                          return std::make_shared<QtTimers>();
                                      });

}  // namespace ostrel
