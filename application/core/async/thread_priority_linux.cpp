// Linux gives each thread a nice value of its own; under the default scheduler Qt's thread
// priorities change nothing, so the thread's nice value is raised instead.
#include "application/core/async/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ostrel {

namespace {

// How far below normal a worker stands. Five nice steps give the loop about three times a
// worker's share of a core they contend for: enough for it to win a core at once as it
// wakes, while a worker still runs at full speed on any core nobody else wants.
constexpr int kStepsDown = 5;
// The lowest nice value Linux has.
constexpr int kLowest = 19;

}  // namespace

void placeThisThreadBelowTheLoop() {
    // With the process's id, PRIO_PROCESS names its first thread, the event loop's; with
    // another thread's id, that thread alone.
    errno = 0;
    const int normal = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (normal == -1 && errno != 0) return;
    // Raising a nice value needs no right; a failure leaves the thread where it was.
    const int below = std::min(kLowest, normal + kStepsDown);
    static_cast<void>(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), below));
}

}  // namespace ostrel
