#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ostrel::lockout_schedule {

// The one schedule by which wrong guesses at a code slow down the next one, wherever a
// code is checked: at the unlock screen, and in a session that asks whether a code is
// taken or removes the method a code opens. None after the first two wrong guesses, then
// 5 s, 15 s, 1 min, 5 min, 15 min, and 1 h from the eighth on. Keeping one table means a
// guesser gains nothing by moving to whichever check happens to be gentler.

// The delay that follows the n-th consecutive wrong guess (none for n below 3).
std::chrono::milliseconds delayAfter(std::int64_t failures);

// The count-down text for the time left: "Try again in 5s", "Try again in 1 minute",
// "Try again in 2 minutes". Seconds are rounded up, and so are minutes from 60 s on.
std::string message(std::chrono::milliseconds remaining);

}  // namespace ostrel::lockout_schedule
