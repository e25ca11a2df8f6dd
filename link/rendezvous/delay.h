#pragma once

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

#include "common/completer.h"

namespace ostrel::link {

// Waits the given time. Every time limit of the discovery and connection code waits
// through one of these, so that tests move a fake clock instead of waiting.
using Delay = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

// Real timers on the event loop.
Delay realDelay();

// Completes the target with false once the limit passes (a no-op when it has completed
// by then): the time limit's side of a race whose winner completes it with true.
QCoro::Task<void> completeAfter(Delay delay, std::chrono::milliseconds limit, Completer<bool> target);

}  // namespace ostrel::link
