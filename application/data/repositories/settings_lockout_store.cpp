/*
 * Keeps the failure count and lock-out deadline as decimal text in two settings rows; a value that
 * is missing, malformed or not positive leaves that field at its default on load.
 */
#include "application/data/repositories/settings_lockout_store.h"

#include <charconv>
#include <string>

namespace ostrel {

namespace {

std::optional<std::int64_t> parseInteger(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, error] = std::from_chars(text->data(), end, value);
    // "12x" parses as 12 but stops short of the end, so it is rejected whole.
    if (error != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

LockoutRecord SettingsLockoutStore::load() {
    LockoutRecord record;
    const auto failures = parseInteger(m_dao.readSetting(kFailuresKey));
    // Capped before narrowing to int: 5000000000 loads as 1048576.
    if (failures && *failures > 0) record.failures = static_cast<int>(std::min<std::int64_t>(*failures, 1 << 20));
    const auto until = parseInteger(m_dao.readSetting(kLockedUntilKey));
    if (until && *until > 0) record.lockedUntilMs = until;
    return record;
}

void SettingsLockoutStore::save(const LockoutRecord& record) {
    m_dao.database().transaction([&] {
        m_dao.writeSetting(kFailuresKey, std::to_string(record.failures));
        // No deadline is stored as empty text, replacing any earlier one; parseInteger reads it
        // back as nullopt.
        m_dao.writeSetting(kLockedUntilKey,
                           record.lockedUntilMs ? std::to_string(*record.lockedUntilMs) : std::string());
    });
}

}  // namespace ostrel
