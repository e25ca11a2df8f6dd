/*
 * Looks up the wait for a failure count and words the time left, both as pure functions without a
 * clock.
 */
#include "application/data/repositories/lockout_schedule.h"

#include <algorithm>
#include <array>

namespace ostrel::lockout_schedule {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Indexed by the failure count, capped at the last entry; index 0 is never used.
constexpr std::array<milliseconds, 9> kDelays{
    milliseconds(0), milliseconds(0), milliseconds(0), seconds(5),    seconds(15),
    seconds(60),     seconds(300),    seconds(900),    seconds(3600),
};

}  // namespace

milliseconds delayAfter(std::int64_t failures) {
    // The clamp keeps the index inside the table: -1 reads entry 0, and 20 reads entry 8, one
    // hour.
    return kDelays[static_cast<std::size_t>(std::clamp<std::int64_t>(failures, 0, kDelays.size() - 1))];
}

std::string message(milliseconds remaining) {
    // Time already run out counts as 1 ms and shows "1s", never "0s"; 4001 ms gives 5, and 59001
    // ms gives 60, which goes on to "1 minute".
    const std::int64_t secs = (std::max<std::int64_t>(remaining.count(), 1) + 999) / 1000;
    if (secs < 60) return "Try again in " + std::to_string(secs) + "s";
    const std::int64_t minutes = (secs + 59) / 60;
    return "Try again in " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

}  // namespace ostrel::lockout_schedule
