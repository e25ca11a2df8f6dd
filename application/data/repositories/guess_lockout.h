#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "application/data/database/vault_dao.h"
#include "application/data/repositories/lockout_store.h"
#include "application/data/repositories/settings_lockout_store.h"
#include "application/data/repositories/vault_state_error.h"

namespace ostrel {

// A code check was refused because too many wrong guesses came before it. The message
// is the unlock screen's count-down text ("Try again in 5s", "Try again in 2 minutes").
class GuessLockedOut : public VaultStateError {
public:
    explicit GuessLockedOut(std::int64_t remainingMs);
    std::int64_t remainingMs() const { return m_remainingMs; }

    static std::string message(std::int64_t remainingMs);

private:
    std::int64_t m_remainingMs;
};

// The one escalating lock-out of wrong guesses at a code, wherever a code is checked: the
// unlock screen, joining a vault, and the code checks a session runs against every unlock
// method (is this code taken? remove the method this code opens). The count and the
// deadline live in one store (the same two rows of the settings table), and every call
// reads them afresh: a failure another place counted meanwhile delays this one at once,
// and a count here never writes over one it did not see. Otherwise each place would hand
// out its own run of free guesses at a short PIN.
//
// Neither a restart nor a new session resets it. A right guess at a code check does not
// reset it either (a profile always knows its own code, so a reset would hand out two free
// guesses at will); only a successful unlock does. A wall clock set back cannot lengthen
// a delay beyond its table value.
class GuessLockout {
public:
    // The rows in the settings table: consecutive failures, and the wall time before which
    // no attempt is allowed (empty when none).
    static constexpr const char* kFailuresSetting = SettingsLockoutStore::kFailuresKey;
    static constexpr const char* kLockedUntilSetting = SettingsLockoutStore::kLockedUntilKey;

    using WallClock = std::function<std::int64_t()>;

    // What a store that cannot be read or written does to the lock-out.
    enum class StoreFaults {
        // Raised to the caller: a code check does not run on a lock-out it cannot count.
        raise,
        // Outlived: an unreadable store counts as the last record this object knew, and a
        // failed write still holds for as long as this object lives (the unlock screen
        // stays usable on a table it cannot write; only the memory across restarts is lost).
        outlive,
    };

    // Over the settings rows of the vault's database.
    GuessLockout(VaultDao& dao, WallClock wallClock);
    // Over any store; with none, the count lives as long as this object.
    GuessLockout(std::shared_ptr<LockoutStore> store, WallClock wallClock, StoreFaults faults = StoreFaults::raise);

    // The delay after the n-th consecutive wrong guess, in milliseconds.
    static std::int64_t delayAfter(std::int64_t failures);

    // Milliseconds until the next check is allowed (0 when it is allowed now).
    std::int64_t remaining();
    bool canAttempt() { return remaining() <= 0; }
    // GuessLockedOut while a delay runs.
    void requireAllowed();
    // Counts a wrong guess and returns the delay it sets.
    std::int64_t recordFailure();
    // A successful unlock: the count starts again.
    void recordSuccess();

    // A guess counted before its code is checked.
    struct Attempt {
        // The deadline stored before this guess was counted, and the one it stored.
        std::int64_t previousLockedUntil = 0;
        std::int64_t lockedUntil = 0;
    };
    // Refuses (GuessLockedOut) while a delay runs, else counts the guess as wrong at once,
    // before its key is derived: guesses started together then meet each other's count
    // instead of all passing a check that none of them has counted yet.
    Attempt countAttempt();
    // Takes back a counted guess that turned out to be right (the session's own code).
    void takeBack(const Attempt& attempt);
    // Wrong attempts counted and not yet reset.
    std::int64_t failures();

private:
    LockoutRecord load();
    void save(const LockoutRecord& record);
    // Stores the count and the deadline its delay sets from now; returns that deadline.
    std::int64_t store(std::int64_t count);

    std::shared_ptr<LockoutStore> m_store;
    WallClock m_wallClock;
    StoreFaults m_faults;
    LockoutRecord m_lastKnown;
};

}  // namespace ostrel
