/*
 * Supplies a Delay that suspends the awaiting coroutine without blocking its thread.
 */
#include "link/lan/delay.h"

#include <qcoro/qcorotimer.h>

namespace ostrel::link {

Delay realDelay() {
    return [](std::chrono::milliseconds ms) { return QCoro::sleepFor(ms); };
}

}  // namespace ostrel::link
