// Systems without a file of their own: workers keep the priority they were made with.
#include "application/core/async/thread_priority.h"

namespace ostrel {

void placeThisThreadBelowTheLoop() {}

}  // namespace ostrel
