/*
 * Replaces the global new and delete of the test program with versions built on malloc and free,
 * which log each block in a fixed table while a watch is on. Starting a watch empties the table
 * and ending it does so again; in between, liveCopies searches the blocks still listed. The table
 * and the flag are plain globals without a lock.
 */
#include "heap_watch.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ostrel::crypto::test {

namespace {

// An open-addressing table in static storage: recording must not allocate.
struct Slot {
    void* pointer;
    std::size_t size;
};
// 262,144 slots. It must stay a power of two, because masking with kSlots - 1 stands in for the
// modulo.
constexpr std::size_t kSlots = std::size_t{1} << 18;
std::array<Slot, kSlots> g_slots{};
bool g_watching = false;
// Marks a freed slot. Lookups walk past it, while a null slot ends them.
void* const kTombstone = reinterpret_cast<void*>(1);

std::size_t slotOf(void* pointer) { return (reinterpret_cast<std::uintptr_t>(pointer) >> 4) & (kSlots - 1); }

void record(void* pointer, std::size_t size) {
    for (std::size_t i = slotOf(pointer), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
        if (g_slots[i].pointer == nullptr || g_slots[i].pointer == kTombstone) {
            g_slots[i] = {pointer, size};
            return;
        }
    }
    std::abort();  // table full: the watched operation allocates far more than expected
}

void forget(void* pointer) {
    for (std::size_t i = slotOf(pointer), n = 0; n < kSlots; i = (i + 1) & (kSlots - 1), ++n) {
        // The block was allocated before the watch began, so it was never recorded.
        if (g_slots[i].pointer == nullptr) return;
        if (g_slots[i].pointer == pointer) {
            // Writing null here would cut off entries that were pushed further along by a
            // collision.
            g_slots[i] = {kTombstone, 0};
            return;
        }
    }
}

void* allocate(std::size_t size) {
    // malloc(0) may return null, which would be mistaken for running out of memory.
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) throw std::bad_alloc();
    if (g_watching) record(pointer, size);
    return pointer;
}

void release(void* pointer) noexcept {
    if (pointer == nullptr) return;
    if (g_watching) forget(pointer);
    std::free(pointer);
}

}  // namespace

HeapWatch::HeapWatch() {
    g_slots.fill({nullptr, 0});
    g_watching = true;
}

HeapWatch::~HeapWatch() {
    g_watching = false;
    g_slots.fill({nullptr, 0});
}

int HeapWatch::liveCopies(ByteView needle, std::initializer_list<const void*> allowed) {
    int count = 0;
    for (const Slot& slot : g_slots) {
        if (slot.pointer == nullptr || slot.pointer == kTombstone || slot.size < needle.size()) continue;
        if (std::find(allowed.begin(), allowed.end(), slot.pointer) != allowed.end()) continue;
        const auto* begin = static_cast<const std::uint8_t*>(slot.pointer);
        // The whole requested size is searched, including a vector's spare capacity. A block
        // counts once, however many copies it holds.
        if (std::search(begin, begin + slot.size, needle.begin(), needle.end()) != begin + slot.size) ++count;
    }
    return count;
}

}  // namespace ostrel::crypto::test

void* operator new(std::size_t size) { return ostrel::crypto::test::allocate(size); }
void* operator new[](std::size_t size) { return ostrel::crypto::test::allocate(size); }
void operator delete(void* pointer) noexcept { ostrel::crypto::test::release(pointer); }
void operator delete[](void* pointer) noexcept { ostrel::crypto::test::release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { ostrel::crypto::test::release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { ostrel::crypto::test::release(pointer); }
