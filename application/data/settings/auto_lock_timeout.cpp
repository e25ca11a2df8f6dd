/*
 * Keeps each timeout's name, label and duration in one table, read by position for the getters and
 * searched by name for the way back.
 */
#include "application/data/settings/auto_lock_timeout.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

struct Entry {
    std::string_view name;
    std::string_view label;
    std::chrono::milliseconds duration;
};

// Indexed by the enumeration's value.
constexpr Entry kEntries[] = {
    {"thirtySeconds", "30 seconds", 30s},
    {"oneMinute", "1 minute", 1min},
    {"fiveMinutes", "5 minutes", 5min},
    {"fifteenMinutes", "15 minutes", 15min},
    {"never", "Never", 0ms},
};

const Entry& entryOf(AutoLockTimeout timeout) {
    // No bounds check: the value must be a declared enumerator, and the rows must keep the
    // enumeration's order.
    return kEntries[static_cast<int>(timeout)];
}

}  // namespace

std::string_view autoLockName(AutoLockTimeout timeout) {
    return entryOf(timeout).name;
}

std::string_view autoLockLabel(AutoLockTimeout timeout) {
    return entryOf(timeout).label;
}

std::chrono::milliseconds autoLockDuration(AutoLockTimeout timeout) {
    return entryOf(timeout).duration;
}

std::optional<AutoLockTimeout> autoLockFromName(std::string_view name) {
    // The comparison is case-sensitive: "never" is found, while the label "Never" gives none.
    for (AutoLockTimeout timeout : kAutoLockTimeouts)
        if (autoLockName(timeout) == name) return timeout;
    return std::nullopt;
}

}  // namespace ostrel
