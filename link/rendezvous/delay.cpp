/*
 * Supplies event-loop sleeps and the time-limit side of a race.
 */
#include "link/rendezvous/delay.h"

#include <qcoro/qcorotimer.h>

namespace ostrel::link {

Delay realDelay() {
    return [](std::chrono::milliseconds ms) { return QCoro::sleepFor(ms); };
}

// Parameters are copies, as the coroutine may outlive a caller that does not await it.
QCoro::Task<void> completeAfter(Delay delay, std::chrono::milliseconds limit, Completer<bool> target) {
    auto waiting = delay(limit);
    co_await waiting;
    target.complete(false);
}

}  // namespace ostrel::link
