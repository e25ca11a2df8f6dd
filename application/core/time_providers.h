#pragma once

#include "application/core/clock.h"
#include "application/core/provider.h"
#include "application/core/timers.h"

namespace ostrel {

// The wall clock and the timers of the process; tests override both.
extern const Provider<Clock> clockProvider;
extern const Provider<Timers> timersProvider;

}  // namespace ostrel
