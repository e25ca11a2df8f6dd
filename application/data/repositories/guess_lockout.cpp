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
    const std::int64_t count = storedInt(kFailuresSetting);
    if (count <= 0) return 0;
    const std::int64_t last = storedInt(kLastFailureSetting);
    return m_wallClock() - last >= kQuietResetMs ? 0 : count;
}

std::int64_t GuessLockout::remaining() {
    const std::int64_t count = failures();
    if (count == 0) return 0;
    const std::int64_t delay = delayAfter(count);
    const std::int64_t elapsed = std::max<std::int64_t>(m_wallClock() - storedInt(kLastFailureSetting), 0);
    return std::max<std::int64_t>(delay - elapsed, 0);
}

void GuessLockout::requireAllowed() {
    if (const std::int64_t wait = remaining(); wait > 0) throw GuessLockedOut(wait);
}

std::int64_t GuessLockout::recordFailure() {
    const std::int64_t count = failures() + 1;
    m_dao.database().transaction([&] {
        m_dao.writeSetting(kFailuresSetting, std::to_string(count));
        m_dao.writeSetting(kLastFailureSetting, std::to_string(m_wallClock()));
    });
    return delayAfter(count);
}

GuessLockout::Attempt GuessLockout::countAttempt() {
    requireAllowed();
    Attempt attempt{storedInt(kLastFailureSetting), m_wallClock()};
    const std::int64_t count = failures() + 1;
    m_dao.database().transaction([&] {
        m_dao.writeSetting(kFailuresSetting, std::to_string(count));
        m_dao.writeSetting(kLastFailureSetting, std::to_string(attempt.at));
    });
    return attempt;
}

void GuessLockout::takeBack(const Attempt& attempt) {
    const std::int64_t count = std::max<std::int64_t>(storedInt(kFailuresSetting) - 1, 0);
    // The time goes back too unless a later guess has been counted since.
    const bool lastIsThis = storedInt(kLastFailureSetting) == attempt.at;
    m_dao.database().transaction([&] {
        m_dao.writeSetting(kFailuresSetting, std::to_string(count));
        if (lastIsThis) m_dao.writeSetting(kLastFailureSetting, std::to_string(attempt.previousLast));
    });
}

}  // namespace ostrel
