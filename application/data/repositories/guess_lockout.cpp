#include "application/data/repositories/guess_lockout.h"

#include <algorithm>
#include <charconv>

#include "application/data/repositories/lockout_schedule.h"

namespace ostrel {

GuessLockedOut::GuessLockedOut(std::int64_t remainingMs) : VaultStateError(message(remainingMs)), m_remainingMs(remainingMs) {}

std::string GuessLockedOut::message(std::int64_t remainingMs) {
    return lockout_schedule::message(std::chrono::milliseconds(remainingMs));
}

std::int64_t GuessLockout::delayAfter(std::int64_t failures) {
    return lockout_schedule::delayAfter(failures).count();
}

std::int64_t GuessLockout::storedInt(const char* key) {
    const auto text = m_dao.readSetting(key);
    std::int64_t value = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc()) return 0;
    return value;
}

std::int64_t GuessLockout::failures() {
    return std::clamp<std::int64_t>(storedInt(kFailuresSetting), 0, 1 << 20);
}

std::int64_t GuessLockout::remaining() {
    const std::int64_t until = storedInt(kLockedUntilSetting);
    if (until <= 0) return 0;
    return std::clamp<std::int64_t>(until - m_wallClock(), 0, delayAfter(failures()));
}

void GuessLockout::requireAllowed() {
    if (const std::int64_t wait = remaining(); wait > 0) throw GuessLockedOut(wait);
}

std::int64_t GuessLockout::store(std::int64_t count) {
    const std::int64_t delay = delayAfter(count);
    const std::int64_t until = delay > 0 ? m_wallClock() + delay : 0;
    m_dao.database().transaction([&] {
        m_dao.writeSetting(kFailuresSetting, std::to_string(count));
        m_dao.writeSetting(kLockedUntilSetting, until > 0 ? std::to_string(until) : std::string());
    });
    return until;
}

std::int64_t GuessLockout::recordFailure() {
    const std::int64_t count = failures() + 1;
    store(count);
    return delayAfter(count);
}

GuessLockout::Attempt GuessLockout::countAttempt() {
    requireAllowed();
    Attempt attempt;
    attempt.previousLockedUntil = storedInt(kLockedUntilSetting);
    attempt.lockedUntil = store(failures() + 1);
    return attempt;
}

void GuessLockout::takeBack(const Attempt& attempt) {
    const std::int64_t count = std::max<std::int64_t>(failures() - 1, 0);
    // The deadline goes back too unless a later attempt has set its own since.
    const bool deadlineIsThis = storedInt(kLockedUntilSetting) == attempt.lockedUntil;
    m_dao.database().transaction([&] {
        m_dao.writeSetting(kFailuresSetting, std::to_string(count));
        if (deadlineIsThis) {
            m_dao.writeSetting(kLockedUntilSetting, attempt.previousLockedUntil > 0
                                                         ? std::to_string(attempt.previousLockedUntil)
                                                         : std::string());
        }
    });
}

}  // namespace ostrel
