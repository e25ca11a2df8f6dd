// How the program's allocator gives freed memory back to the system.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel {

// Keeps freed memory in the process for the next allocation instead of handing it back
// to the system at once. A view of ten thousand nodes allocates and frees some tens of
// megabytes each time it is built; glibc's default returns the freed top of the heap
// right away, and every rebuild then takes those pages again one fault at a time, which
// doubled the cost of a reload after a sync. Memory kept this way holds no secrets,
// because none is freed without being zero-filled first: keys live in SecureBytes; field
// values, item history and the keyring's text (in node payloads and every copy of them)
// in strings and JSON with the zeroing allocator; a typed password, PIN, pattern or
// code (typed into reserved room, then held in a password secret), a field's value and
// the few plain buffers that pass secrets along are wiped by hand before they go.
// Elsewhere the platform's heap decides.
inline void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Blocks up to 32 MiB come from the heap, not from a mapping of their own; up to
    // 8 MiB of free memory may stay at the top of each heap. The pool's workers each have
    // a heap of their own, and only a free brings a worker heap's top down (a trim does
    // not): with 64 MiB kept at the top of every one, the process grew by a hundred
    // megabytes over twenty reloads of a ten-thousand-item vault.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

// How many times returnFreedMemory() has run.
inline std::atomic<std::uint64_t>& freedMemoryReturns() {
    static std::atomic<std::uint64_t> returns{0};
    return returns;
}

// Hands the free pages of every heap back to the system. Kept memory is reused as long as
// the same thread allocates again where it freed, but a view is opened on the worker pool,
// each worker allocating from a heap (arena) of its own, and freed wherever its last holder
// lets go: what one load frees in one arena the next takes afresh in another, and the
// resident set grew by megabytes with every reload. So after a session's read model, or
// most of it, has been let go of, this runs once, off the event loop (it walks every heap
// with its lock held). What it hands back was zero-filled as it was freed (see above).
inline void returnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    freedMemoryReturns().fetch_add(1, std::memory_order_relaxed);
}

}  // namespace ostrel
