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
// method of the vault (is this code taken? remove the method this code opens). It is the
// unlock screen's own lock-out, not a second one: the count and the deadline live in the
// same two rows of the settings table, so wrong guesses here delay the unlock screen and
// its failures delay the checks here. Otherwise each place would hand out its own run of
// free guesses at a short PIN.
//
// Neither a restart nor a new session resets it. A right guess here does not reset it
// either (a profile always knows its own code, so a reset would hand out two free guesses
// at will); only a successful unlock does, as on the unlock screen. A wall clock set back
// cannot lengthen a delay beyond its table value.
class GuessLockout {
public:
    // The unlock screen's rows (SettingsLockoutStore): consecutive failures, and the wall
    // time before which no attempt is allowed (empty when none).
    static constexpr const char* kFailuresSetting = "unlock.failures";
    static constexpr const char* kLockedUntilSetting = "unlock.locked_until";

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
    std::int64_t storedInt(const char* key);
    // Stores the count and the deadline its delay sets from now; returns that deadline.
    std::int64_t store(std::int64_t count);

    VaultDao& m_dao;
    WallClock m_wallClock;
};

}  // namespace ostrel
