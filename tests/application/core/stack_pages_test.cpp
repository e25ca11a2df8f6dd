// A worker's stack after a wipe: the zero-filled stretch below the job holds no pages.

#include "application/core/async/stack_pages.h"
#include "application/core/async/worker_pool.h"
#include "common/stack_wipe.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::stack_pages_test {

#if defined(__linux__)

// How deep the job below reaches: well within the wipe's reach.
constexpr std::size_t kJobDepth = 48 * 1024;

// A job that writes a secret all the way down its own frame, as decoding a large node does.
[[gnu::noinline]] void deepJob() {
    unsigned char area[kJobDepth];
    // Through a volatile pointer, so that the writes are not left out as never read.
    void* (*volatile fill)(void*, int, std::size_t) = std::memset;
    fill(area, 0x5a, sizeof area);
}

// How many of the pages in [from, to) are resident.
std::size_t residentPages(std::uintptr_t from, std::uintptr_t to, std::vector<unsigned char>& scratch) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    scratch.assign((to - from) / page, 0);
    if (mincore(reinterpret_cast<void*>(from), to - from, scratch.data()) != 0) return scratch.size() + 1;
    std::size_t resident = 0;
    for (unsigned char bit : scratch) resident += bit & 1U;
    return resident;
}

struct Residency {
    std::size_t pages = 0;
    std::size_t beforeWipe = 0;
    std::size_t afterWipe = 0;
};

// Runs `job` and then `wipe` on a thread of its own (from the same frame), and counts the
// resident pages of a stretch the job wrote and the wipe reaches, before and after the wipe.
// The stretch stops short of the frames the counting itself uses.
Residency residencyAround(const std::function<void()>& job, const std::function<void()>& wipe) {
    Residency out;
    std::thread thread([&] {
        std::vector<unsigned char> scratch(64);
        volatile unsigned char mark = 0;
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto here = reinterpret_cast<std::uintptr_t>(&mark);
        const std::uintptr_t from = (here - 40 * 1024) & ~(page - 1);
        const std::uintptr_t to = (here - 12 * 1024) & ~(page - 1);
        out.pages = (to - from) / page;
        job();
        out.beforeWipe = residentPages(from, to, scratch);
        wipe();
        out.afterWipe = residentPages(from, to, scratch);
    });
    thread.join();
    return out;
}

TEST(StackPagesTest, WipedStretchIsHandedBack) {
    // Left alone, the pages a job wrote stay with its thread.
    const Residency unwiped = residencyAround([] { deepJob(); }, [] {});
    ASSERT_GE(unwiped.pages, 6U);
    ASSERT_EQ(unwiped.afterWipe, unwiped.pages);
    const struct {
        std::string name;
        std::function<void()> job;
        std::function<void()> wipe;
    } cases[] = {
        // A job on the pools: the wipe as the job ends.
        {"job run wiping its stack", [] { callWipingStack([] { deepJob(); }); }, [] {}},
        // The wipe a closing session asks of the loop and of every worker.
        {"wipe below the caller", [] { deepJob(); }, [] { wipeStackBelow(&dropStackPages); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Residency r = residencyAround(c.job, c.wipe);
        EXPECT_EQ(r.afterWipe, 0U) << r.afterWipe << " of " << r.pages << " zeroed pages still resident";
    }
}

TEST(StackPagesTest, OnlyWholePagesInsideGo) {
    // The partial pages at either end of a stretch hold bytes outside it that are in use
    // (a live frame's): they keep them.
    std::thread thread([] {
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        volatile unsigned char area[4 * 4096];
        for (auto& byte : area) byte = 1;
        const auto start = reinterpret_cast<std::uintptr_t>(&area[0]);
        // A byte before a page boundary inside the area, to two pages on.
        const std::uintptr_t boundary = (start + page) & ~(page - 1);
        const std::size_t at = boundary - 1 - start;
        dropStackPages(const_cast<unsigned char*>(&area[at]), 2 * page);
        EXPECT_EQ(area[at], 1) << "the partial page before the whole one kept";
        EXPECT_EQ(area[at + 1], 0) << "the whole page inside dropped";
        EXPECT_EQ(area[at + page + 1], 1) << "the partial page after it kept";
    });
    thread.join();
}

#else

TEST(StackPagesTest, WipedStretchIsHandedBack) { GTEST_SKIP() << "pages are handed back on Linux only"; }

#endif

}  // namespace ostrel::stack_pages_test
