// The allocator policy, in a program of its own: which heap a thread allocates from is
// settled when it first allocates, so the policy holds only for threads that start after
// it, as the program applies it first thing in main().
#include <gtest/gtest.h>

#include <malloc.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/core/async/worker_pool.h"
#include "application/core/memory/allocator_policy.h"

// A sanitizer brings an allocator of its own, which the policy does not tune.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define OSTREL_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace ostrel::test {
namespace {

#if defined(__GLIBC__)

// As the program does before anything else.
class AllocatorPolicyFirst : public ::testing::Environment {
public:
    void SetUp() override { keepFreedMemoryForReuse(); }
};
const ::testing::Environment* const policyFirst = ::testing::AddGlobalTestEnvironment(new AllocatorPolicyFirst);

TEST(AllocatorPolicyTest, MemoryFreedAtTheTopOfTheHeapStaysForTheNextAllocation) {
#if defined(OSTREL_SANITIZER_ALLOCATOR)
    GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
#endif
    // Blocks too large for the per-thread caches, so that freeing them reaches the heap.
    constexpr std::size_t kBlocks = 3'000;
    constexpr std::size_t kSize = 2048;
    std::vector<void*> blocks(kBlocks);
    for (void*& block : blocks) block = std::malloc(kSize);
    const std::size_t held = mallinfo2().arena;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    // About six megabytes freed, less than the policy keeps at the top of a heap; at most what
    // other allocations since let go of is gone.
    EXPECT_GE(mallinfo2().arena + (1U << 20), held);
    EXPECT_GE(held, kBlocks * kSize);
}

// What the kernel counts resident of the process's anonymous memory, every heap's included.
std::size_t residentAnonymousBytes() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Anonymous:", 0) == 0) return std::stoul(line.substr(std::strlen("Anonymous:"))) * 1024;
    }
    ADD_FAILURE() << "no Anonymous line in /proc/self/smaps_rollup";
    return 0;
}

// A heap whose threads the return cannot reach (busy, in a pool it does not visit, or
// gone, as the foreground pool's are a second after the first rows) still hands back the
// memory freed at its top. Run before any test that fills the pools with threads: the
// thread below, busy through the return, then has a heap that no worker shares.
TEST(AllocatorPolicyTest, AReturnReachesTheHeapOfAThreadItCannotRunOn) {
#if defined(OSTREL_SANITIZER_ALLOCATOR)
    GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
#endif
    // One worker in each pool that the return visits: more would come to share every heap
    // there is, the busy thread's included.
    QThreadPool* qts = QThreadPool::globalInstance();
    const int vaultWorkers = vaultPool()->maxThreadCount();
    const int qtWorkers = qts->maxThreadCount();
    vaultPool()->setMaxThreadCount(1);
    qts->setMaxThreadCount(1);
    const std::size_t before = residentAnonymousBytes();
    constexpr std::size_t kBlocks = 3'000;
    constexpr std::size_t kSize = 2048;
    std::mutex mutex;
    std::condition_variable changed;
    bool freed = false;
    bool returned = false;
    std::thread busy([&] {
        // As a worker does with its first job.
        noteThisThreadsHeap();
        std::vector<void*> blocks(kBlocks);
        for (void*& block : blocks) {
            block = std::malloc(kSize);
            std::memset(block, 1, kSize);
        }
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
        std::unique_lock lock(mutex);
        freed = true;
        changed.notify_all();
        changed.wait(lock, [&] { return returned; });
    });
    std::size_t kept = 0;
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return freed; });
        kept = residentAnonymousBytes();
    }
    QtConcurrent::run(vaultPool(), [] { returnFreedMemory(FreedMemory::HeapTops); }).waitForFinished();
    const std::size_t after = residentAnonymousBytes();
    {
        const std::lock_guard lock(mutex);
        returned = true;
        changed.notify_all();
    }
    busy.join();
    vaultPool()->setMaxThreadCount(vaultWorkers);
    qts->setMaxThreadCount(qtWorkers);
    // The six megabytes stayed at the top of the thread's heap, below the threshold...
    ASSERT_GE(kept, before + (4U << 20));
    // ...and went back with the return.
    EXPECT_LE(after, before + (1U << 20)) << "from " << before << " to " << kept << " and " << after << " bytes";
}

// Runs `job(place)` on every worker of the vault's pool at once, `place` the worker's rank
// among them: the same worker has the same place from one call to the next.
void onEveryWorker(const std::function<void(int)>& job) {
    QThreadPool* pool = vaultPool();
    const int workers = pool->maxThreadCount();
    std::mutex mutex;
    std::condition_variable allThere;
    std::vector<std::thread::id> ids;
    std::vector<QFuture<void>> tasks;
    for (int i = 0; i < workers; ++i) {
        tasks.push_back(QtConcurrent::run(pool, [&] {
            std::unique_lock lock(mutex);
            ids.push_back(std::this_thread::get_id());
            allThere.notify_all();
            // A generous ceiling: the pool's workers are idle, and arrive at once.
            ASSERT_TRUE(allThere.wait_for(lock, std::chrono::seconds(20), [&] { return ids.size() == std::size_t(workers); }));
            std::vector<std::thread::id> sorted = ids;
            std::sort(sorted.begin(), sorted.end());
            const int place = static_cast<int>(std::find(sorted.begin(), sorted.end(), std::this_thread::get_id()) - sorted.begin());
            lock.unlock();
            job(place);
        }));
    }
    for (QFuture<void>& task : tasks) task.waitForFinished();
}

// A read model is opened on one worker or another and let go of elsewhere, and the freed
// memory is handed back once it is gone: whichever worker held it, the process is no
// larger after twenty reloads than after the first.
TEST(AllocatorPolicyTest, ReloadsOpenedOnOneWorkerAfterAnotherLeaveTheProcessNoLarger) {
#if defined(OSTREL_SANITIZER_ALLOCATOR)
    GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
#endif
    constexpr int kReloads = 20;
    // Six megabytes in blocks too large for the per-thread caches: less than a heap may
    // keep at its top, and far more than the bound below.
    constexpr std::size_t kBlocks = 3'000;
    constexpr std::size_t kSize = 2048;
    const int workers = vaultPool()->maxThreadCount();
    std::size_t afterFirst = 0;
    for (int reload = 0; reload < kReloads; ++reload) {
        std::vector<void*> model(kBlocks);
        onEveryWorker([&](int place) {
            if (place != reload % workers) return;
            for (void*& block : model) {
                block = std::malloc(kSize);
                std::memset(block, 1, kSize);
            }
        });
        for (void* block : model) std::free(block);
        // Where the program hands the memory back: on the pool, once the model is gone.
        QtConcurrent::run(vaultPool(), [] { returnFreedMemory(); }).waitForFinished();
        if (reload == 0) afterFirst = residentAnonymousBytes();
    }
    const std::size_t afterLast = residentAnonymousBytes();
    EXPECT_LE(afterLast, afterFirst + (512U << 10)) << "grew from " << afterFirst << " to " << afterLast << " bytes";
}

#endif

}  // namespace
}  // namespace ostrel::test
