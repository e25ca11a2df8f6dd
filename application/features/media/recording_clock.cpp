/*
 * Measures running time as a sum of finished stretches plus the one still open: pausing adds the
 * open stretch to the sum, resuming opens the next one, and stopping clears both.
 */
#include "application/features/media/recording_clock.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

RecordingClock::RecordingClock(TimeSource now) : m_now(std::move(now)) {}

void RecordingClock::start() {
    m_accumulated = 0;
    m_runningSince = m_now();
    m_started = true;
}

void RecordingClock::pause() {
    if (!m_runningSince) return;
    m_accumulated += m_now() - *m_runningSince;
    m_runningSince.reset();
}

void RecordingClock::resume() {
    if (m_started && !m_runningSince) m_runningSince = m_now();
}

void RecordingClock::stop() {
    m_accumulated = 0;
    m_runningSince.reset();
    m_started = false;
}

std::chrono::microseconds RecordingClock::elapsed() const {
    // Run for 4000 ms, paused, then run for 1500 ms more, it reads 5500 ms.
    const std::int64_t ms = m_runningSince ? m_accumulated + (m_now() - *m_runningSince) : m_accumulated;
    return std::chrono::milliseconds(ms);
}

double normalizeDbfs(double dbfs) {
    if (!std::isfinite(dbfs)) return 0;
    // -9 dBFS gives 36 / 45 = 0.8.
    return (std::clamp(dbfs, -45.0, 0.0) + 45.0) / 45.0;
}

}  // namespace ostrel
