#pragma once

#include "application/core/timers.h"
#include "link/rendezvous/delay.h"

#include <memory>

namespace ostrel {

// The device-link code's waits (time limits, retries, settling) on the program's timers,
// so that they run on the same clock as the rest of the program and a test can move it.
link::Delay linkDelayOf(std::shared_ptr<Timers> timers);

}  // namespace ostrel
