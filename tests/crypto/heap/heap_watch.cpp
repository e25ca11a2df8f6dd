#include "heap_watch.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ostrel::crypto::test {

namespace {

// Every block carries its size in a header of its own, so a freed block is searched
// exactly, whoever allocated it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// An open-addressing table of live blocks in static storage: recording must not allocate.
struct Slot {
    void* pointer;
    std::size_t size;
};
constexpr std::size_t kSlots = std::size_t{1} << 18;
std::array<Slot, kSlots> g_slots{};
void* const kTombstone = reinterpret_cast<void*>(1);

bool g_watching = false;
const std::vector<Needle>* g_needles = nullptr;
constexpr std::size_t kMaxNeedles = 16;
std::array<int, kMaxNeedles> g_hits{};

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
        if (g_slots[i].pointer == nullptr) return;
        if (g_slots[i].pointer == pointer) {
            g_slots[i] = {kTombstone, 0};
            return;
        }
    }
}

bool containsExactly(const std::uint8_t* begin, std::size_t size, ByteView needle) {
    if (needle.empty() || size < needle.size()) return false;
    return std::search(begin, begin + size, needle.begin(), needle.end()) != begin + size;
}

// A secret only partly overwritten still leaks: clearing a string in place writes its
// terminator over the first character and leaves the rest, and a wipe that stops halfway
// leaves the other half. So a needle also counts without its first byte (8 bytes and
// longer) and as either half on its own (16 bytes and longer).
bool contains(const std::uint8_t* begin, std::size_t size, ByteView needle) {
    if (containsExactly(begin, size, needle)) return true;
    if (needle.size() >= 8 && containsExactly(begin, size, needle.subspan(1))) return true;
    if (needle.size() >= 16) {
        const std::size_t half = needle.size() / 2;
        return containsExactly(begin, size, needle.first(half)) || containsExactly(begin, size, needle.subspan(half));
    }
    return false;
}

void* allocate(std::size_t size) {
    auto* base = static_cast<std::uint8_t*>(std::malloc(kHeader + (size == 0 ? 1 : size)));
    if (base == nullptr) throw std::bad_alloc();
    std::memcpy(base, &size, sizeof size);
    void* pointer = base + kHeader;
    if (g_watching) record(pointer, size);
    return pointer;
}

void release(void* pointer) noexcept {
    if (pointer == nullptr) return;
    auto* base = static_cast<std::uint8_t*>(pointer) - kHeader;
    if (g_watching) {
        forget(pointer);
        std::size_t size = 0;
        std::memcpy(&size, base, sizeof size);
        for (std::size_t i = 0; i < g_needles->size(); ++i) {
            if (contains(static_cast<const std::uint8_t*>(pointer), size, (*g_needles)[i].bytes)) ++g_hits[i];
        }
    }
    std::free(base);
}

}  // namespace

HeapWatch::HeapWatch(std::vector<Needle> needles) : m_needles(std::move(needles)) {
    if (m_needles.size() > kMaxNeedles) std::abort();
}

void HeapWatch::start() {
    g_slots.fill({nullptr, 0});
    g_hits.fill(0);
    g_needles = &m_needles;
    g_watching = true;
}

HeapWatch::~HeapWatch() {
    stop();
    g_slots.fill({nullptr, 0});
}

void HeapWatch::stop() { g_watching = false; }

std::vector<std::string> HeapWatch::foundInFreedBlocks() const {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < m_needles.size(); ++i) {
        if (g_hits[i] > 0) found.push_back(m_needles[i].name + " in " + std::to_string(g_hits[i]) + " freed blocks");
    }
    return found;
}

int HeapWatch::liveCopies(ByteView needle, std::initializer_list<const void*> allowed) {
    int count = 0;
    for (const Slot& slot : g_slots) {
        if (slot.pointer == nullptr || slot.pointer == kTombstone) continue;
        if (std::find(allowed.begin(), allowed.end(), slot.pointer) != allowed.end()) continue;
        if (contains(static_cast<const std::uint8_t*>(slot.pointer), slot.size, needle)) ++count;
    }
    return count;
}

}  // namespace ostrel::crypto::test

void* operator new(std::size_t size) { return ostrel::crypto::test::allocate(size); }
void* operator new[](std::size_t size) { return ostrel::crypto::test::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ostrel::crypto::test::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ostrel::crypto::test::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept { ostrel::crypto::test::release(pointer); }
void operator delete[](void* pointer) noexcept { ostrel::crypto::test::release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { ostrel::crypto::test::release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { ostrel::crypto::test::release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { ostrel::crypto::test::release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { ostrel::crypto::test::release(pointer); }
