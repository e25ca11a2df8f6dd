#pragma once

#include "application/core/timers.h"
#include "common/completer.h"
#include "link/rendezvous/delay.h"
#include "tests/support/qt/fake_clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel::test {

// Timers that run on the fake clock. `advance` moves the clock and fires every timer that
// falls due on the way, in order of their times (and of their making, at one time); `sleep`
// moves the wall clock while the timers stand still, as they do while the machine is
// suspended. Handles may outlive the timers that made them.
class FakeTimers final : public Timers {
public:
    // On a clock of its own, for tests whose other readers of the time read it through
    // `clock()`.
    explicit FakeTimers(std::int64_t startMs = FakeClock::kDefaultStartMs);
    explicit FakeTimers(FakeClock& clock);
    FakeTimers(const FakeTimers&) = delete;
    FakeTimers& operator=(const FakeTimers&) = delete;
    ~FakeTimers() override;

    std::unique_ptr<Timer> once(std::chrono::milliseconds delay, std::function<void()> fire) override;
    std::unique_ptr<Timer> every(std::chrono::milliseconds interval, std::function<void()> fire) override;

    void advance(std::chrono::milliseconds time);
    void sleep(std::chrono::milliseconds time);
    int activeCount() const;
    FakeClock& clock() const { return m_clock; }

    // The device-link code's delay on these timers. A wait still pending when the timers
    // go ends as its time would, so that no coroutine stays suspended (and held) on a
    // clock that no longer moves.
    link::Delay delay();

private:
    struct Entry;
    class Handle;

    std::unique_ptr<Timer> add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                               std::function<void()> fire);

    std::unique_ptr<FakeClock> m_ownClock;
    FakeClock& m_clock;
    std::vector<std::shared_ptr<Entry>> m_entries;
    std::vector<Completer<bool>> m_waits;
};

}  // namespace ostrel::test
