#include "application/features/unlock/controller/lockout_policy.h"

#include <algorithm>
#include <array>
#include <exception>

namespace ostrel {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Indexed by the failure count, capped at 8; index 0 is never used.
constexpr std::array<milliseconds, 9> kDelays{
    milliseconds(0), milliseconds(0), milliseconds(0), seconds(5),    seconds(15),
    seconds(60),     seconds(300),    seconds(900),    seconds(3600),
};

}  // namespace

milliseconds LockoutPolicy::delayAfter(int failures) {
    return kDelays[static_cast<std::size_t>(std::clamp(failures, 0, 8))];
}

LockoutPolicy::LockoutPolicy(const Clock& clock, std::shared_ptr<LockoutStore> store)
    : m_clock(clock), m_store(std::move(store)) {
    if (!m_store) return;
    try {
        m_record = m_store->load();
    } catch (const std::exception&) {
        // An unreadable table leaves the policy free; the next failure writes afresh.
    }
}

milliseconds LockoutPolicy::recordFailure() {
    m_record.failures += 1;
    const milliseconds delay = delayAfter(m_record.failures);
    m_record.lockedUntilMs.reset();
    if (delay > milliseconds::zero()) m_record.lockedUntilMs = m_clock.nowMs() + delay.count();
    persist();
    return delay;
}

void LockoutPolicy::recordSuccess() {
    if (m_record == LockoutRecord{}) return;
    m_record = {};
    persist();
}

milliseconds LockoutPolicy::remaining() const {
    if (!m_record.lockedUntilMs) return milliseconds::zero();
    const std::int64_t left = *m_record.lockedUntilMs - m_clock.nowMs();
    if (left <= 0) return milliseconds::zero();
    return std::min(milliseconds(left), delayAfter(m_record.failures));
}

void LockoutPolicy::persist() {
    if (!m_store) return;
    try {
        m_store->save(m_record);
    } catch (const std::exception&) {
        // The lock-out still holds for this visit; only its memory across restarts is lost.
    }
}

}  // namespace ostrel
