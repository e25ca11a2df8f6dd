#pragma once

#include <QString>

#include <cstdint>

namespace ostrel {

// How long ago a history entry was made, cut to whole units: "just now" under a minute
// (and for entries from a clock that runs ahead), then "5m ago", "3h ago", "2d ago", and
// from seven days on the local date as 2026-03-07.
QString historyAge(std::int64_t nowMs, std::int64_t thenMs);

}  // namespace ostrel
