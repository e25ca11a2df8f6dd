#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace ostrel {

// The stopwatch of a recording: counts the time it runs and leaves out its pauses.
class RecordingClock {
public:
    // Milliseconds since the epoch: the program's one clock (wallClockOf), a test's own.
    using TimeSource = std::function<std::int64_t()>;

    explicit RecordingClock(TimeSource now);

    void start();
    void pause();
    void resume();
    void stop();

    std::chrono::microseconds elapsed() const;
    bool started() const { return m_started; }
    bool paused() const { return m_started && !m_runningSince; }

private:
    TimeSource m_now;
    std::int64_t m_accumulated = 0;
    std::optional<std::int64_t> m_runningSince;
    bool m_started = false;
};

// A level in dBFS to 0..1: -45 dBFS or quieter is 0, full scale is 1; anything not finite is 0.
double normalizeDbfs(double dbfs);

}  // namespace ostrel
