// The allocator policy, in a program of its own: which heap a thread allocates from is
// settled when it first allocates, so the policy holds only for threads that start after
// it, as the program applies it first thing in main().
#include <gtest/gtest.h>

#include <malloc.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// A thread that lives as long as the test, as a worker of the vault's pool does, and runs
// what it is handed.
class Worker {
public:
    Worker() : m_thread([this] { loop(); }) {}
    ~Worker() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void run(std::function<void()> job) {
        std::unique_lock lock(m_mutex);
        m_job = std::move(job);
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return !m_job; });
    }

private:
    void loop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || m_job; });
            if (m_stopping) return;
            m_job();
            m_job = nullptr;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::function<void()> m_job;
    bool m_stopping = false;
    std::thread m_thread;
};

// A read model is opened on one worker or another and let go of elsewhere, and the freed
// memory is handed back once it is gone: whichever worker held it, the process is no
// larger after twenty reloads than after the first.
TEST(AllocatorPolicyTest, ReloadsOpenedOnOneWorkerAfterAnotherLeaveTheProcessNoLarger) {
#if defined(OSTREL_SANITIZER_ALLOCATOR)
    GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
#endif
    constexpr int kWorkers = 8;
    constexpr int kReloads = 20;
    // Six megabytes in blocks too large for the per-thread caches: less than a heap may
    // keep at its top, and far more than the bound below.
    constexpr std::size_t kBlocks = 3'000;
    constexpr std::size_t kSize = 2048;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kWorkers; ++i) workers.push_back(std::make_unique<Worker>());
    std::size_t afterFirst = 0;
    for (int reload = 0; reload < kReloads; ++reload) {
        std::vector<void*> model(kBlocks);
        workers[reload % kWorkers]->run([&] {
            for (void*& block : model) {
                block = std::malloc(kSize);
                std::memset(block, 1, kSize);
            }
        });
        for (void* block : model) std::free(block);
        returnFreedMemory();
        if (reload == 0) afterFirst = residentAnonymousBytes();
    }
    const std::size_t afterLast = residentAnonymousBytes();
    EXPECT_LE(afterLast, afterFirst + (512U << 10)) << "grew from " << afterFirst << " to " << afterLast << " bytes";
}

#endif

}  // namespace
}  // namespace ostrel::test
