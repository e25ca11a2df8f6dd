/*
 * Adapts the program's timers to the link code's delay, sharing their ownership.
 */
#include "application/app/providers/link_delay.h"

namespace ostrel {

link::Delay linkDelayOf(std::shared_ptr<Timers> timers) {
    return [timers = std::move(timers)](std::chrono::milliseconds time) { return waitFor(*timers, time); };
}

}  // namespace ostrel
