#pragma once

#include <sodium.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::crypto {

// An allocator that zeroes every block before it goes back to the heap. Containers that
// carry secret text use it, so neither their final buffer nor the ones they outgrow on
// the way leave a copy of the secret in freed memory.
template <typename T>
struct ZeroingAllocator {
    using value_type = T;

    ZeroingAllocator() noexcept = default;
    template <typename U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* pointer, std::size_t n) noexcept {
        sodium_memzero(pointer, n * sizeof(T));
        std::allocator<T>{}.deallocate(pointer, n);
    }

    template <typename U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecureString = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;
using SecureByteBuffer = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

}  // namespace ostrel::crypto
