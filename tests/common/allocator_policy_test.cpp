// Freed memory stays in the process for the next allocation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/allocator_policy.h"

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
TEST(AllocatorPolicyTest, MemoryFreedAtTheTopOfTheHeapStaysForTheNextAllocation) {
#if defined(OSTREL_SANITIZER_ALLOCATOR)
    GTEST_SKIP() << "the sanitizer's allocator is not glibc's";
#endif
    keepFreedMemoryForReuse();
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
#endif

}  // namespace
}  // namespace ostrel::test
