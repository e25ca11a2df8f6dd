#pragma once

#include "application/core/clock.h"

#include <cstdint>
#include <functional>

namespace ostrel::test {

// A clock that only moves when the test moves it: milliseconds since the Unix epoch.
// Pass it where a `Clock` is taken, or `asFunction()` where a plain callable is.
class FakeClock final : public ostrel::Clock {
public:
    // 2024-01-01T00:00:00Z, so stamps look like real ones.
    static constexpr std::int64_t kDefaultStartMs = 1704067200000;

    explicit FakeClock(std::int64_t startMs = kDefaultStartMs) : m_nowMs(startMs) {}

    std::int64_t nowMs() const override { return m_nowMs; }
    std::int64_t operator()() const { return m_nowMs; }

    void set(std::int64_t ms) { m_nowMs = ms; }
    void advance(std::int64_t ms) { m_nowMs += ms; }

    // Reads this clock for as long as it lives.
    std::function<std::int64_t()> asFunction() const {
        return [this] { return m_nowMs; };
    }

private:
    std::int64_t m_nowMs;
};

}  // namespace ostrel::test
