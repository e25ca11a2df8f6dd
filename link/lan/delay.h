#pragma once

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

namespace ostrel::link {

// Waits the given time. Every time limit of the discovery and connection code waits
// through one of these, so that tests move a fake clock instead of waiting.
using Delay = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

// Real timers on the event loop.
Delay realDelay();

}  // namespace ostrel::link
