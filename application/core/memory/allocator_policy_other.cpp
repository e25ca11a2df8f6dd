// Systems whose allocator gives freed pages back on its own (the Windows heap decommits
// them), or that we do not tune.
#include "application/core/memory/allocator_policy.h"

namespace ostrel {

void keepFreedMemoryForReuse() {}

void noteThisThreadsHeap() {}

void giveFreePagesBack(FreedMemory) {}

}  // namespace ostrel
