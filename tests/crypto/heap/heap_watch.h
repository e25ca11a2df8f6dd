#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "crypto/primitives/bytes.h"

namespace ostrel::crypto::test {

// A secret to look for, under a name that says what it is.
struct Needle {
    std::string name;
    Bytes bytes;
};

// Watches the heap for secrets an operation leaves behind. This program replaces operator
// new and delete: while a HeapWatch runs, every block freed is searched for the needles
// before it goes back to the allocator (a copy left there is readable by whatever gets the
// memory next), and every allocation is recorded until it is freed, so liveCopies can
// search what is still alive. The test's own copies of the needles must not be made or
// dropped while the watch runs: it starts only with start(), after the statement that
// hands the needles over, and stop() ends it before the test's own results go. One watch
// at a time, one thread.
class HeapWatch {
public:
    explicit HeapWatch(std::vector<Needle> needles = {});
    ~HeapWatch();
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;

    void start();
    // Blocks freed from now on are not searched any more.
    void stop();
    // "<name> in <n> freed blocks" for every needle found in a block freed while the watch
    // ran; empty when none was.
    std::vector<std::string> foundInFreedBlocks() const;

    // How many allocations made since the watch started and still alive contain `needle`,
    // leaving out those that start at one of the `allowed` addresses (the buffers handed
    // to the caller on purpose).
    static int liveCopies(ByteView needle, std::initializer_list<const void*> allowed = {});

private:
    std::vector<Needle> m_needles;
};

}  // namespace ostrel::crypto::test
