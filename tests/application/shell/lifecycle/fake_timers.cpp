/*
 * Runs one-shot timers against a fake clock, so a test decides when time passes. Each timer adds
 * itself to its owner's set when built and removes itself when destroyed, so the owner must
 * outlive its timers.
 */
#include "tests/application/shell/lifecycle/fake_timers.h"

#include <algorithm>

namespace ostrel::test {

class FakeTimers::Timer final : public OneShotTimer {
public:
    explicit Timer(FakeTimers& owner) : m_owner(owner) { m_owner.m_timers.insert(this); }
    ~Timer() override { m_owner.m_timers.erase(this); }

    void start(std::chrono::milliseconds interval, std::function<void()> onExpiry) override {
        m_dueMs = m_owner.m_clock.nowMs() + interval.count();
        m_onExpiry = std::move(onExpiry);
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    FakeTimers& m_owner;
    std::int64_t m_dueMs = 0;
    std::function<void()> m_onExpiry;
    bool m_active = false;
};

std::unique_ptr<OneShotTimer> FakeTimers::make() {
    return std::make_unique<Timer>(*this);
}

void FakeTimers::advance(std::chrono::milliseconds time) {
    const std::int64_t target = m_clock.nowMs() + time.count();
    // The set is scanned afresh after each callback, since a callback may start, stop or destroy
    // timers. From 0, advance(20) fires a timer due at 10, and one which that callback starts for
    // 5 ms fires at 15 in the same call.
    for (;;) {
        Timer* next = nullptr;
        for (Timer* timer : m_timers) {
            if (timer->m_active && timer->m_dueMs <= target &&
                (!next || timer->m_dueMs < next->m_dueMs))
                next = timer;
        }
        if (!next) break;
        m_clock.set(std::max(m_clock.nowMs(), next->m_dueMs));
        next->m_active = false;
        // The copy keeps the callback alive while it runs, even if it restarts or destroys this
        // timer.
        auto onExpiry = next->m_onExpiry;
        onExpiry();
    }
    m_clock.set(target);
}

void FakeTimers::sleep(std::chrono::milliseconds time) {
    m_clock.advance(time.count());
    for (Timer* timer : m_timers) timer->m_dueMs += time.count();
}

int FakeTimers::activeCount() const {
    return static_cast<int>(
        std::count_if(m_timers.begin(), m_timers.end(), [](Timer* t) { return t->m_active; }));
}

}  // namespace ostrel::test
