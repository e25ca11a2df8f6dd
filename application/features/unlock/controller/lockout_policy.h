#pragma once

#include "application/core/clock.h"
#include "application/features/unlock/controller/lockout_store.h"

#include <chrono>
#include <memory>

namespace ostrel {

// Slows down repeated failed unlock attempts by the schedule every code check shares
// (lockout_schedule): after the third consecutive failure each further one locks the
// input for longer, up to an hour. Any outcome other than a
// failure resets it. With a store, the count and the deadline survive leaving the
// unlock screen and restarting the program.
class LockoutPolicy {
public:
    // The delay that follows the n-th consecutive failure (n from 1; 8 and more: an hour).
    static std::chrono::milliseconds delayAfter(int failures);

    // Reads the stored count and deadline at once.
    explicit LockoutPolicy(const Clock& clock, std::shared_ptr<LockoutStore> store = nullptr);

    // Counts a failure and returns the delay it sets (zero for the first two).
    std::chrono::milliseconds recordFailure();
    void recordSuccess();
    // Time until the next attempt is allowed; zero when free. Never more than the delay
    // of the current count, so a wall clock set back cannot stretch the lock-out.
    std::chrono::milliseconds remaining() const;
    bool canAttempt() const { return remaining() <= std::chrono::milliseconds::zero(); }
    int failures() const { return m_record.failures; }

private:
    void persist();

    const Clock& m_clock;
    std::shared_ptr<LockoutStore> m_store;
    LockoutRecord m_record;
};

}  // namespace ostrel
