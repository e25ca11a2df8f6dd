// How the program's allocator keeps freed memory and gives it back to the system. Each
// system has its own file (allocator_policy_<system>.cpp); where the allocator needs no
// telling (the Windows heap decommits on its own), these do nothing.
#pragma once

#include <atomic>
#include <cstdint>

namespace ostrel {

// Keeps freed memory in the process for the next allocation instead of handing it back
// to the system at once, and bounds how many heaps the threads share. Called first thing
// in main(), before any other thread has allocated: the heaps the allocator has made by
// then stay.
//
// A view of ten thousand nodes allocates and frees some tens of megabytes each time it is
// built; handing the freed top of the heap back at once made every rebuild take those
// pages again one fault at a time, which doubled the cost of a reload after a sync.
// Memory kept this way holds no secrets, because none is freed without being zero-filled
// first: keys live in SecureBytes; field values, item history and the keyring's text (in
// node payloads and every copy of them) in strings and JSON with the zeroing allocator;
// a typed password, PIN, pattern or code (typed into reserved room, then held in a
// password secret), a field's value and the few plain buffers that pass secrets along are
// wiped by hand before they go.
void keepFreedMemoryForReuse();

// Remembers the heap the calling thread allocates from, so that a later return reaches
// the top of that heap from any thread: the threads that filled it may by then be busy,
// in a pool the return does not visit (drawing, foreground) or gone, and only a thread of
// its own could otherwise lower a heap's top. Cheap after the first call on a thread;
// keepFreedMemoryForReuse() has every worker call it as it takes its first job.
void noteThisThreadsHeap();

// How many times returnFreedMemory() has run.
inline std::atomic<std::uint64_t>& freedMemoryReturns() {
    static std::atomic<std::uint64_t> returns{0};
    return returns;
}

// How much a return hands back.
enum class FreedMemory {
    // The free memory at the top of each worker's heap: what a load on the pool leaves
    // behind, and cheap to hand back.
    HeapTops,
    // Every free page of every heap as well. That walks each heap with its lock held, the
    // event loop's own included, and hands the pages back a range at a time, each range a
    // flush of every core's address cache: run while the vault's first rows came in, it
    // held the loop for 10-25 ms. Asked for as a session closes, when no view waits on it.
    AllPages,
};

// The system's part of returnFreedMemory().
void giveFreePagesBack(FreedMemory what);

// Hands free memory back to the system: the heaps' tops, or every free page (`what`).
// Kept memory is reused as long as the same thread allocates again where it freed, but a
// view is opened on the worker pool, each worker allocating from a heap (arena) of its
// own, and freed wherever its last holder lets go: what one load frees in one heap the
// next takes afresh in another, and the resident set grew with every reload. So after a
// session's read model, or most of it, has been let go of, this runs once, on a worker of
// the vault's pool and never on the event loop (it has a task run on each worker of the
// pools, and the whole return walks every heap with its lock held). What it hands back
// was zero-filled as it was freed (see above).
inline void returnFreedMemory(FreedMemory what = FreedMemory::AllPages) {
    giveFreePagesBack(what);
    freedMemoryReturns().fetch_add(1, std::memory_order_relaxed);
}

}  // namespace ostrel
