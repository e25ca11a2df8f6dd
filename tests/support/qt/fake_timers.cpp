/*
 * Keeps one shared Entry per timer, held both by the list here and by the Handle the caller owns,
 * whose destruction only marks the entry inactive. Advancing repeatedly picks the earliest active
 * entry, sets the clock to its time and fires it, until none is due by the target. Coroutine waits
 * are built on the same one-shot timers.
 */
#include "tests/support/qt/fake_timers.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ostrel::test {

struct FakeTimers::Entry {
    std::int64_t dueMs = 0;
    std::int64_t intervalMs = 0;  // 0: once
    std::function<void()> fire;
    bool active = true;
};

class FakeTimers::Handle final : public Timer {
public:
    explicit Handle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    ~Handle() override { m_entry->active = false; }

    bool isActive() const override { return m_entry->active; }

private:
    std::shared_ptr<Entry> m_entry;
};

FakeTimers::FakeTimers(std::int64_t startMs) : m_ownClock(std::make_unique<FakeClock>(startMs)), m_clock(*m_ownClock) {}

FakeTimers::FakeTimers(FakeClock& clock) : m_clock(clock) {}

FakeTimers::~FakeTimers() {
    // The list is emptied first, so whatever runs on a completion cannot change the list being
    // walked.
    for (Completer<bool> done : std::exchange(m_waits, {})) done.complete(true);
}

std::unique_ptr<Timer> FakeTimers::once(std::chrono::milliseconds delay, std::function<void()> fire) {
    return add(delay, std::chrono::milliseconds::zero(), std::move(fire));
}

std::unique_ptr<Timer> FakeTimers::every(std::chrono::milliseconds interval, std::function<void()> fire) {
    return add(interval, interval, std::move(fire));
}

std::unique_ptr<Timer> FakeTimers::add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                       std::function<void()> fire) {
    std::erase_if(m_entries, [](const auto& entry) { return !entry->active; });
    auto entry = std::make_shared<Entry>(Entry{m_clock.nowMs() + delay.count(), interval.count(), std::move(fire)});
    m_entries.push_back(entry);
    return std::make_unique<Handle>(std::move(entry));
}

link::Delay FakeTimers::delay() {
    return [this](std::chrono::milliseconds time) -> QCoro::Task<void> {
        std::erase_if(m_waits, [](const Completer<bool>& wait) { return wait.isCompleted(); });
        Completer<bool> done;
        m_waits.push_back(done);
        // The handle lives in the coroutine's frame, so destroying a suspended wait also cancels
        // its timer.
        const std::unique_ptr<Timer> timer = once(time, [done]() mutable { done.complete(true); });
        co_await done;
    };
}

void FakeTimers::advance(std::chrono::milliseconds time) {
    const std::int64_t target = m_clock.nowMs() + time.count();
    // The search starts afresh after each firing, since a callback may add or drop timers. With an
    // interval of 10, advancing by 25 fires at 10 and 20 and ends at 25, leaving 5 to go.
    for (;;) {
        std::shared_ptr<Entry> next;
        for (const auto& entry : m_entries) {
            if (entry->active && entry->dueMs <= target && (!next || entry->dueMs < next->dueMs)) next = entry;
        }
        if (!next) break;
        m_clock.set(std::max(m_clock.nowMs(), next->dueMs));
        // The entry is updated before its callback runs, so a callback that drops its own handle
        // has the last word.
        if (next->intervalMs > 0) {
            next->dueMs += next->intervalMs;
        } else {
            next->active = false;
        }
        // `next` keeps the callback alive should it drop its own handle.
        next->fire();
    }
    m_clock.set(target);
}

void FakeTimers::sleep(std::chrono::milliseconds time) {
    m_clock.advance(time.count());
    // Due times shift with the clock: a timer 30 ms away is still 30 ms away after a sleep of
    // 1000.
    for (const auto& entry : m_entries) entry->dueMs += time.count();
}

int FakeTimers::activeCount() const {
    return static_cast<int>(std::ranges::count_if(m_entries, [](const auto& entry) { return entry->active; }));
}

}  // namespace ostrel::test
