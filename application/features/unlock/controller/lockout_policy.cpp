/*
 * Keeps the count of failures and the deadline in memory and writes them to the optional store
 * after a change. The store is read once, in the constructor, and its standard exceptions are
 * swallowed. The waiting times themselves come from the shared schedule.
 */
#include "application/features/unlock/controller/lockout_policy.h"

#include "application/data/repositories/lockout_schedule.h"

#include <algorithm>
#include <exception>

namespace ostrel {

using std::chrono::milliseconds;

milliseconds LockoutPolicy::delayAfter(int failures) {
    return lockout_schedule::delayAfter(failures);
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
    // Cleared first, so that a count without a delay leaves no old deadline behind.
    m_record.lockedUntilMs.reset();
    if (delay > milliseconds::zero()) m_record.lockedUntilMs = m_clock.nowMs() + delay.count();
    persist();
    return delay;
}

void LockoutPolicy::recordSuccess() {
    // With nothing to reset, the store is not written.
    if (m_record == LockoutRecord{}) return;
    m_record = {};
    persist();
}

milliseconds LockoutPolicy::remaining() const {
    if (!m_record.lockedUntilMs) return milliseconds::zero();
    const std::int64_t left = *m_record.lockedUntilMs - m_clock.nowMs();
    if (left <= 0) return milliseconds::zero();
    // With 8 failures and the clock set back two hours, `left` is three hours and the result one.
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
