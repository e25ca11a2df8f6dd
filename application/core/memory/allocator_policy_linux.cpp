// glibc's malloc.
#include "application/core/memory/allocator_policy.h"

#include <malloc.h>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "application/core/async/worker_pool.h"

namespace ostrel {

namespace {

#if defined(__GLIBC__)
// Blocks up to this size come from the heap, not from a mapping of their own.
constexpr int kMmapThreshold = 32 << 20;
// Free memory up to this size may stay at the top of a heap after a free.
constexpr int kTrimThreshold = 8 << 20;
// How much free memory glibc keeps at the top of a heap it trims (its own default).
constexpr int kTopPad = 128 << 10;
// How many times the workers are asked to give back their heaps' tops, at most.
constexpr int kRounds = 3;
// A block whose free makes glibc look at the top of the heap it came from.
constexpr std::size_t kReachesTheTop = 128 << 10;

// How many heaps (arenas) glibc may make. Left to itself it makes one for each new thread,
// up to eight per core, and the vault pool's threads come and go (a job that waits for a
// map lends its place to a new one): over a session they fill them all, each keeping the
// free memory at its top and between what it still holds. Each heap's share of that is
// what made the process grow with the vault beyond what it held: at 10,000 items, with
// twice as many heaps as cores, the resident set rose 0.7 KB an item more than the heap in
// use after an unlock and 0.9 KB more with the search sheet open, and the lock screen kept
// 13 MB more after twenty cycles; with one heap per core, 0.2 and 0.5 KB more, and the lock
// screen flat. A worker that finds its heap taken moves on to one that is free (glibc tries
// each heap's lock before it waits on one), so the first rows come no later; with half as
// many heaps as cores the one-letter search took 1.5 ms longer (in one heap for all, the
// first view took a third longer).
int mostHeaps() {
    return static_cast<int>(std::max(2U, std::thread::hardware_concurrency()));
}

// The heap of the thread this runs on gives back the free memory at its top (the
// threshold is 0 meanwhile). The block goes through a volatile so that the pair is not
// left out as having no effect.
void trimOwnHeapTop() {
    void* volatile block = std::malloc(kReachesTheTop);
    std::free(block);
}
#endif

}  // namespace

void keepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Fixed values: left to itself, glibc raises both as large blocks are freed, the trim
    // threshold up to 64 MiB.
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_TOP_PAD, kTopPad);
    mallopt(M_ARENA_MAX, mostHeaps());
#endif
}

void giveFreePagesBack(FreedMemory what) {
#if defined(__GLIBC__)
    // A trim gives back the free memory inside every heap, and the top of the main
    // thread's, but never the top of a worker's heap: glibc lowers that only as a free
    // reaches it with the top above the trim threshold. A view opened in one load sits in
    // other workers' heaps than the last one's, and their tops kept up to the threshold
    // each, so every reload of a ten-thousand-item vault left the process a megabyte
    // larger. So each worker of the vault's pool and of Qt's frees a block of its own with the
    // threshold and the pad kept at the top at 0 meanwhile (without Qt's workers the process
    // still grew by 4-8 MB over twenty reloads of ten thousand items). Qt's paints wait for
    // its pool's workers: the tasks there do not wait for one another. The drawing pool is
    // left alone: this runs on a vault worker, which would make any thread it started there
    // below the loop (placeThisThreadBelowTheLoop).
    // One return at a time: another's restoring the threshold would cut this one short.
    static std::mutex returning;
    const std::lock_guard lock(returning);
    mallopt(M_TRIM_THRESHOLD, 0);
    mallopt(M_TOP_PAD, 0);
    // This thread first: a worker itself, it waits for the others' tasks and may run none.
    trimOwnHeapTop();
    // A worker that came late to its task (a busy machine, a job of its own) left it to
    // another, which skips it: the tasks go round again for those left out, a few times.
    std::mutex seenMutex;
    std::set<std::thread::id> seen{std::this_thread::get_id()};
    QThreadPool* qts = QThreadPool::globalInstance();
    std::size_t workers = static_cast<std::size_t>(vaultPool()->maxThreadCount() + qts->maxThreadCount());
    if (!vaultPool()->contains(QThread::currentThread())) ++workers;
    for (int round = 0; round < kRounds; ++round) {
        runOnEveryWorker(
            {vaultPool(), qts},
            [&] {
                {
                    const std::lock_guard seenLock(seenMutex);
                    if (!seen.insert(std::this_thread::get_id()).second) return;
                }
                trimOwnHeapTop();
            },
            {qts});
        const std::lock_guard seenLock(seenMutex);
        if (seen.size() >= workers) break;
    }
    if (what == FreedMemory::AllPages) malloc_trim(0);
    mallopt(M_TOP_PAD, kTopPad);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

}  // namespace ostrel
