// glibc's malloc.
#include "application/core/memory/allocator_policy.h"

#include <malloc.h>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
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

// A heap (not the main one) is a mapping of this alignment; blocks in the same window of
// the address space are in the same heap.
constexpr int kHeapAlignmentBits = 26;
// A keeper's head stays; its tail is what is freed, just large enough for glibc to look at
// the heap's top as it takes it back (a free of 64 KiB or more does).
constexpr std::size_t kKeeperHead = 64;
constexpr std::size_t kKeeperSize = kKeeperHead + (64 << 10);

// One block kept in each heap a worker has allocated from, by the heap's address window.
// Heaps live as long as the process, and so do their keepers: malloc counts them in use,
// some 64 KiB a heap, though only their first page is ever touched.
struct HeapKeepers {
    std::mutex mutex;
    std::map<std::uintptr_t, void*> byHeap;
};

HeapKeepers& heapKeepers() {
    static auto* const keepers = new HeapKeepers;
    return *keepers;
}

// Lowers the top of the heap `keeper` is in, from whichever thread: shrinking a block
// frees its tail into the heap the block came from (realloc never moves a block it
// shrinks), and a free that large makes glibc trim that heap's top down to the threshold
// and the pad, both 0 meanwhile. Growing it again takes the room straight above it, so
// the keeper stays where it was put and pins nothing higher. Its pages are never written:
// they cost no memory.
void trimHeapOf(void*& keeper) {
    void* head = std::realloc(keeper, kKeeperHead);
    if (head == nullptr) return;
    void* grown = std::realloc(head, kKeeperSize);
    keeper = grown != nullptr ? grown : head;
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
    detail::onEachWorkersFirstJob(&noteThisThreadsHeap);
#endif
}

void noteThisThreadsHeap() {
#if defined(__GLIBC__)
    thread_local bool noted = false;
    if (noted) return;
    noted = true;
    void* keeper = std::malloc(kKeeperSize);
    if (keeper == nullptr) return;
    const std::uintptr_t heap = reinterpret_cast<std::uintptr_t>(keeper) >> kHeapAlignmentBits;
    HeapKeepers& keepers = heapKeepers();
    {
        const std::lock_guard lock(keepers.mutex);
        if (keepers.byHeap.emplace(heap, keeper).second) return;
    }
    std::free(keeper);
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
    // And the heaps no worker reached, whose threads are busy, elsewhere or gone: a view's
    // first rows open on the foreground pool, whose threads leave a second after, and the
    // tops they left stayed until a new thread happened to take their heap. At 10,000
    // items that kept the unlocked program up to 10 MB larger from one cycle to the next.
    {
        HeapKeepers& keepers = heapKeepers();
        const std::lock_guard keepersLock(keepers.mutex);
        for (auto& [heap, keeper] : keepers.byHeap) trimHeapOf(keeper);
    }
    if (what == FreedMemory::AllPages) malloc_trim(0);
    mallopt(M_TOP_PAD, kTopPad);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

}  // namespace ostrel
