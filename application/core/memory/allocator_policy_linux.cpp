// glibc's malloc.
#include "application/core/memory/allocator_policy.h"

#include <malloc.h>

namespace ostrel {

namespace {

#if defined(__GLIBC__)
// Blocks up to this size come from the heap, not from a mapping of their own.
constexpr int kMmapThreshold = 32 << 20;
// Free memory up to this size may stay at the top of the heap after a free.
constexpr int kTrimThreshold = 8 << 20;
#endif

}  // namespace

void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Fixed values: left to itself, glibc raises both as large blocks are freed, the trim
    // threshold up to 64 MiB.
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    // One heap for every thread. glibc otherwise gives each new thread a heap (an arena)
    // of its own, up to eight per core, and the vault pool's threads come and go (a job
    // that waits for a map lends its place to a new one): a view opened in one load sat
    // in other heaps than the last one's, and a trim gives back the free memory inside a
    // thread's heap but never its top, so every reload of a ten-thousand-item vault left
    // the process a megabyte larger, up to the tens of megabytes those tops could hold.
    // In one heap a trim gives everything free back; the opening and the first rows were
    // measured no slower for it (each thread still keeps a cache of small blocks of its
    // own).
    mallopt(M_ARENA_MAX, 1);
#endif
}

void giveFreePagesBack() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace ostrel
