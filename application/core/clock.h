#pragma once

#include <QDateTime>

#include <cstdint>

namespace ostrel {

// Wall-clock time as milliseconds since the Unix epoch. Code that compares deadlines
// or stamps facts takes a Clock so tests can drive time themselves.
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

}  // namespace ostrel
