#pragma once

#include <chrono>
#include <functional>

namespace ostrel::test {

// The most a test waits for something that should happen: far beyond what a slow or
// shared machine needs, so that only a test that fails ever waits it out.
inline constexpr std::chrono::seconds kGenerousCeiling{60};

// Turns the event loop until `done` holds, checking it every millisecond or so (also for
// what other threads make true), for at most `ceiling`. Returns whether it held.
bool runLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds ceiling = kGenerousCeiling);
// The same without turning the loop: for what only other threads make true.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds ceiling = kGenerousCeiling);

}  // namespace ostrel::test
