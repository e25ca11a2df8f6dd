#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "application/data/database/vault_dao.h"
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

// The escalating lock-out of the code checks a session can run against every unlock
// method of the vault (is this code taken? remove the method this code opens). Each wrong
// guess delays the next check by the same schedule as the unlock screen's attempts
// (lockout_schedule).
//
// The count lives in the settings table, so neither a restart nor a new session resets
// it. A right guess does not reset it either: a profile always knows its own code, so a
// reset would hand out two free guesses at will. Instead the count starts over once a
// whole day has passed without a wrong guess, so that a person adding a code now and
// then is never slowed down. A wall clock set back cannot lengthen a delay beyond its
// table value.
class GuessLockout {
public:
    static constexpr const char* kFailuresSetting = "unlock.guess_failures";
    static constexpr const char* kLastFailureSetting = "unlock.guess_last_failure";
    static constexpr std::int64_t kQuietResetMs = 24LL * 60 * 60 * 1000;

    using WallClock = std::function<std::int64_t()>;

    GuessLockout(VaultDao& dao, WallClock wallClock) : m_dao(dao), m_wallClock(std::move(wallClock)) {}

    // The delay after the n-th consecutive wrong guess, in milliseconds.
    static std::int64_t delayAfter(std::int64_t failures);

    // Milliseconds until the next check is allowed (0 when it is allowed now).
    std::int64_t remaining();
    // GuessLockedOut while a delay runs.
    void requireAllowed();
    // Counts a wrong guess and returns the delay it sets.
    std::int64_t recordFailure();

    // A guess counted before its code is checked.
    struct Attempt {
        // The last failure's time before this one, and this one's.
        std::int64_t previousLast = 0;
        std::int64_t at = 0;
    };
    // Refuses (GuessLockedOut) while a delay runs, else counts the guess as wrong at once,
    // before its key is derived: guesses started together then meet each other's count
    // instead of all passing a check that none of them has counted yet.
    Attempt countAttempt();
    // Takes back a counted guess that turned out to be right (the session's own code).
    void takeBack(const Attempt& attempt);
    // Wrong guesses counted and not yet forgotten.
    std::int64_t failures();

private:
    std::int64_t storedInt(const char* key);

    VaultDao& m_dao;
    WallClock m_wallClock;
};

}  // namespace ostrel
