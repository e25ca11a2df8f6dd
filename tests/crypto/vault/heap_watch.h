#pragma once

#include <initializer_list>

#include "crypto/primitives/bytes.h"

namespace ostrel::crypto::test {

// Watches the heap for secrets that outlive an operation. While a HeapWatch exists, every
// allocation through operator new is recorded until it is freed; liveCopies then searches
// the allocations still alive for a byte string. Make the needles before the watch starts,
// so the test's own copies are not counted. One watch at a time, one thread.
class HeapWatch {
public:
    HeapWatch();
    ~HeapWatch();
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;

    // How many allocations made since the watch started and still alive contain `needle`,
    // leaving out those that start at one of the `allowed` addresses (the buffers handed
    // to the caller on purpose).
    static int liveCopies(ByteView needle, std::initializer_list<const void*> allowed = {});
};

}  // namespace ostrel::crypto::test
