#include "application/data/repositories/guess_lockout.h"

#include <algorithm>
#include <exception>

#include "application/data/repositories/lockout_schedule.h"

namespace ostrel {

namespace {

// The count of a lock-out that has no store: it lasts as long as its object.
class MemoryLockoutStore final : public LockoutStore {
public:
    LockoutRecord load() override { return m_record; }
    void save(const LockoutRecord& record) override { m_record = record; }

private:
    LockoutRecord m_record;
};

}  // namespace

GuessLockedOut::GuessLockedOut(std::int64_t remainingMs) : VaultStateError(message(remainingMs)), m_remainingMs(remainingMs) {}

std::string GuessLockedOut::message(std::int64_t remainingMs) {
    return lockout_schedule::message(std::chrono::milliseconds(remainingMs));
}

GuessLockout::GuessLockout(VaultDao& dao, WallClock wallClock)
    : GuessLockout(std::make_shared<SettingsLockoutStore>(dao), std::move(wallClock)) {}

GuessLockout::GuessLockout(std::shared_ptr<LockoutStore> store, WallClock wallClock, StoreFaults faults)
    : m_store(store ? std::move(store) : std::make_shared<MemoryLockoutStore>()),
      m_wallClock(std::move(wallClock)),
      m_faults(faults) {}

std::int64_t GuessLockout::delayAfter(std::int64_t failures) {
    return lockout_schedule::delayAfter(failures).count();
}

LockoutRecord GuessLockout::load() {
    if (m_faults == StoreFaults::raise) return m_store->load();
    try {
        m_lastKnown = m_store->load();
    } catch (const std::exception&) {
        // A store that cannot be read must not keep the owner from trying: the count goes
        // on from what was last known here, which the caller asked for with `outlive`.
    }
    return m_lastKnown;
}

void GuessLockout::save(const LockoutRecord& record) {
    if (m_faults == StoreFaults::raise) {
        m_store->save(record);
        return;
    }
    m_lastKnown = record;
    try {
        m_store->save(record);
    } catch (const std::exception&) {
        // The record is kept here above, so this run still counts it; only a restart forgets.
    }
}

std::int64_t GuessLockout::failures() { return load().failures; }

std::int64_t GuessLockout::remaining() {
    const LockoutRecord record = load();
    if (!record.lockedUntilMs) return 0;
    return std::clamp<std::int64_t>(*record.lockedUntilMs - m_wallClock(), 0, delayAfter(record.failures));
}

void GuessLockout::requireAllowed() {
    if (const std::int64_t wait = remaining(); wait > 0) throw GuessLockedOut(wait);
}

std::int64_t GuessLockout::store(std::int64_t count) {
    const std::int64_t delay = delayAfter(count);
    LockoutRecord record;
    record.failures = static_cast<int>(count);
    if (delay > 0) record.lockedUntilMs = m_wallClock() + delay;
    save(record);
    return record.lockedUntilMs.value_or(0);
}

std::int64_t GuessLockout::recordFailure() {
    const std::int64_t count = failures() + 1;
    store(count);
    return delayAfter(count);
}

void GuessLockout::recordSuccess() {
    if (load() == LockoutRecord{}) return;
    save(LockoutRecord{});
}

GuessLockout::Attempt GuessLockout::countAttempt() {
    requireAllowed();
    Attempt attempt;
    attempt.previousLockedUntil = load().lockedUntilMs.value_or(0);
    attempt.lockedUntil = store(failures() + 1);
    return attempt;
}

void GuessLockout::takeBack(const Attempt& attempt) {
    LockoutRecord record = load();
    record.failures = std::max(record.failures - 1, 0);
    // The deadline goes back too unless a later attempt has set its own since.
    if (record.lockedUntilMs.value_or(0) == attempt.lockedUntil) {
        record.lockedUntilMs.reset();
        if (attempt.previousLockedUntil > 0) record.lockedUntilMs = attempt.previousLockedUntil;
    }
    save(record);
}

}  // namespace ostrel
