#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>

namespace ostrel {

// Wall-clock time as milliseconds since the Unix epoch. Code that compares deadlines
// or stamps facts takes a Clock (or a wall clock made from one) so tests can drive time
// themselves; the composition root hands out the program's one (clockProvider).
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowMs() const = 0;
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }
};

// The real clock of the machine.
class SystemClock final : public Clock {
public:
    std::int64_t nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

// The machine's clock, for a service built without one.
inline const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

// A clock as the plain callable that services take for their wall time. The first form
// reads a clock that outlives it (the machine's, a screen's), the second keeps it alive.
inline std::function<std::int64_t()> wallClockOf(const Clock& clock) {
    return [&clock] { return clock.nowMs(); };
}
inline std::function<std::int64_t()> wallClockOf(std::shared_ptr<const Clock> clock) {
    return [clock = std::move(clock)] { return clock->nowMs(); };
}

}  // namespace ostrel
