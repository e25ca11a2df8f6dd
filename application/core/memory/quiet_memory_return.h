#pragma once

namespace ostrel {

// Hands every free page back to the system (returnFreedMemory(FreedMemory::AllPages), on
// the vault's pool) once the program has let go of what it was dropping: a moment after the
// last request, and only when the pool has nothing left to run (its jobs are what free a
// closed session's entries, a view's emptied nodes, a tree's cache). A lock used to return
// the memory at once, before the tree and the screens it dropped were freed, so the lock
// screen kept tens of megabytes of a ten-thousand-item vault until the next return.
// Requests in between come to one return. Call on the event loop's thread.
void returnFreedMemoryWhenQuiet();

}  // namespace ostrel
