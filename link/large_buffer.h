#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace ostrel::link {

// A transfer writes tens of MiB into buffers fresh from the system; taken a small page at
// a time, the faults cost more than the copying and the crypto together. Buffers of at
// least kLargeBufferBytes are asked for large pages where the system offers them (a
// hint: nothing changes where it does not).
inline constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;

void adviseLargePages(void* data, std::size_t size) noexcept;

// Reserves room for n elements in a vector or string, on large pages when n is large.
template <typename Container>
void reserveLarge(Container& c, std::size_t n) {
    c.reserve(n);
    if (c.capacity() * sizeof(*c.data()) >= kLargeBufferBytes) {
        adviseLargePages(c.data(), c.capacity() * sizeof(*c.data()));
    }
}

// An allocator whose resize leaves new elements unset, for buffers that are written the
// moment they grow (bytes read from a socket, text decoded into place): a value-initialised
// resize would zero each byte once more before it is overwritten. Whoever keeps secrets in
// such a buffer still wipes it before it is freed.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using UninitializedBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

}  // namespace ostrel::link
