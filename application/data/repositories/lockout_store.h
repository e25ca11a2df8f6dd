#pragma once

#include <cstdint>
#include <optional>

namespace ostrel {

// What the lock-out remembers between visits of the unlock screen and across restarts:
// the consecutive failures and the moment (wall milliseconds) before which no attempt
// is allowed. Kept outside memory so that restarting the program does not hand a script
// a fresh run of free guesses at a short PIN.
struct LockoutRecord {
    int failures = 0;
    std::optional<std::int64_t> lockedUntilMs;
    bool operator==(const LockoutRecord&) const = default;
};

class LockoutStore {
public:
    virtual ~LockoutStore() = default;
    // Never fails on content: unreadable values count as no failures and no deadline.
    virtual LockoutRecord load() = 0;
    virtual void save(const LockoutRecord& record) = 0;
};

}  // namespace ostrel
