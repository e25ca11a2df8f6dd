// Windows schedules threads by priority level: one level below normal.
#include "application/core/async/thread_priority.h"

#include <windows.h>

namespace ostrel {

void placeThisThreadBelowTheLoop() {
    static_cast<void>(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
}

}  // namespace ostrel
