#pragma once

#include "application/shell/lifecycle/timers.h"
#include "tests/support/qt/fake_clock.h"

#include <chrono>
#include <cstdint>
#include <set>

namespace ostrel::test {

// One-shot timers that run on the fake clock: `advance` moves the clock and fires every
// timer that falls due on the way, in order; `sleep` moves the wall clock while the
// timers stand still, as they do while the machine is suspended.
class FakeTimers final : public Timers {
public:
    explicit FakeTimers(FakeClock& clock) : m_clock(clock) {}

    std::unique_ptr<OneShotTimer> make() override;

    void advance(std::chrono::milliseconds time);
    void sleep(std::chrono::milliseconds time);
    int activeCount() const;

private:
    class Timer;
    friend class Timer;

    FakeClock& m_clock;
    std::set<Timer*> m_timers;
};

}  // namespace ostrel::test
